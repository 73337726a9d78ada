#!/usr/bin/env bash
# Installs everything the build and the tests use on Debian 12. The page build
# needs Node.js 20.19 or later, which the machine brings: never install
# Debian's nodejs or npm here, they would replace it with Node.js 18.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libyaml-cpp-dev libre2-dev libicu-dev
  libcurl4-openssl-dev libssl-dev libdw-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  clang-14 libclang-rt-14-dev
  python3 python3-aiosmtpd openssl
  xvfb xauth xdotool imagemagick chromium
  iproute2 passwd procps
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a==20&&b>=19)?0:1)'; then
  echo "Node.js 20.19 or later is required for the page build (found $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

if [ -f frontend/package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
fi
