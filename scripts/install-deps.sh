#!/usr/bin/env bash
# Installs everything the build and the tests use on Debian 12. The page's
# tools run on Debian's own Node.js 18, which is installed only when there is
# no node at all: a newer Node.js already on the machine is never replaced.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libyaml-dev libre2-dev libicu-dev
  libcurl4-openssl-dev libssl-dev libdw-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  clang-14 libclang-rt-14-dev
  python3 python3-aiosmtpd python3-yaml openssl
  xvfb xauth xdotool x11-utils imagemagick chromium
  fonts-wqy-microhei pango1.0-tools
  iproute2 passwd procps
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  dpkg-dev file desktop-file-utils appstream man-db groff-base lintian
)

if ! command -v node >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  # Through env: sudo drops the caller's environment.
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f frontend/package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
fi
