#!/usr/bin/env bash
# What the dashboard window costs beside btop, GNOME System Monitor and the
# floor page (bench/webview-floor), side by side in one run under Xvfb; then
# the window hidden; ten timed starts of each build; every tab and page, the
# switches and the theme switch; the bars' shine; memory as users' tools show
# it; the chart tabs' painted updates; and a soak when asked.
# bench/window_cost.py runs the parts, one module each under bench/wincost/.
# Figures vary with the machine's load: run it on a quiet machine.
#
#   bash bench/window-cost.sh                     # about 15 minutes
#   bash bench/window-cost.sh --soak-minutes 30   # and two 30-minute soaks
#   bash bench/window-cost.sh --soak-minutes 5 --soak-load idle --only soak
#   bash bench/window-cost.sh --variant live=../wt-live/build/corvanta   # beside another build
#   bash bench/window-cost.sh --only start --variant live=../wt-live/build/corvanta   # starts alone
#   bash bench/window-cost.sh --only start --starts 4 --timelines   # and what happened when in each
#   bash bench/window-cost.sh --help
#
# Needs root (the window tests' harness: a throwaway account in a
# loopback-only network namespace). Installs what only this benchmark uses
# when it is missing; the rest comes with scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

needed=()
for pair in btop:btop htop:htop gnome-system-monitor:gnome-system-monitor tmux:tmux Xvfb:xvfb xdotool:xdotool \
            import:imagemagick dbus-run-session:dbus-bin unshare:util-linux ip:iproute2 strace:strace; do
  command -v "${pair%%:*}" >/dev/null || needed+=("${pair#*:}")
done
/usr/bin/python3 -c 'import gi; gi.require_version("WebKit2", "4.1"); gi.require_version("Atspi", "2.0")' \
  2>/dev/null || needed+=(python3-gi gir1.2-webkit2-4.1 gir1.2-atspi-2.0 gir1.2-gtk-3.0)
if ((${#needed[@]})); then
  echo "installing ${needed[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${needed[@]}" >/dev/null
fi

exec /usr/bin/python3 -u bench/window_cost.py "$@"
