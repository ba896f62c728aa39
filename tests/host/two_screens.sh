#!/usr/bin/env bash
# Runs a command on a private X server with two 1280x800 screens side by side,
# left one primary. Xvfb has a single RandR output (a second monitor set with
# xrandr is not taken), so this is Xorg with the dummy driver.
set -euo pipefail

work="$(mktemp -d /tmp/quillon-screens.XXXXXX)"
cleanup() {
  [[ -n "${xorg_pid:-}" ]] && kill "$xorg_pid" 2>/dev/null && wait "$xorg_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

xorg=/usr/lib/xorg/Xorg
[[ -x "$xorg" ]] || xorg="$(command -v Xorg)" || { echo "Xorg is needed (scripts/install-deps.sh --test)" >&2; exit 1; }
"$xorg" -displayfd 3 -config "$(cd "$(dirname "$0")" && pwd)/two_screens.conf" -noreset -nolisten tcp \
  -keeptty -novtswitch -logfile "$work/xorg.log" 3>"$work/display" >"$work/xorg.out" 2>&1 &
xorg_pid=$!
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "Xorg did not start" >&2; cat "$work/xorg.out" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

xrandr --addmode DUMMY1 1280x800
xrandr --output DUMMY0 --mode 1280x800 --pos 0x0 --primary --output DUMMY1 --mode 1280x800 --pos 1280x0
[[ "$(xrandr --listmonitors | head -n1)" == "Monitors: 2" ]] || { xrandr --listmonitors >&2; exit 1; }

status=0
"$@" || status=$?
exit $status
