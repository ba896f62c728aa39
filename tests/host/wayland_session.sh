#!/usr/bin/env bash
# Runs a command inside a headless Wayland compositor of its own: sway (the
# default) or weston (--weston, a compositor offering none of the wlroots
# protocols). Sway refuses to run as root, so as root both run as an
# unprivileged test user; the command stays with the caller (root reaches the
# user's sockets, and the user might not reach the build tree).
#   wayland_session.sh [--weston] COMMAND [ARGS...]
set -euo pipefail
compositor=sway
if [[ "${1:-}" == "--weston" ]]; then compositor=weston; shift; fi

user=""
if [[ $(id -u) -eq 0 ]]; then
  user=quillon-wayland
  id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
fi
# The compositor in a process group of its own, so that it goes with all it started.
start_compositor() {
  if [[ -n "$user" ]]; then setsid runuser -u "$user" -- "$@" & else setsid "$@" & fi
  compositor_pid=$!
}

runtime=$(mktemp -d /tmp/quillon-wayland.XXXXXX)
[[ -n "$user" ]] && chown "$user" "$runtime"
chmod 700 "$runtime"
compositor_pid=""
cleanup() {
  local rc=$?
  if [[ -n "$compositor_pid" ]]; then
    kill -TERM -- "-$compositor_pid" 2>/dev/null || true
    wait "$compositor_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
  exit $rc
}
trap cleanup EXIT

base_env=(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" TMPDIR="$runtime"
  LANG=C.UTF-8 XDG_SESSION_TYPE=wayland)
# The sanitizer run's settings go along.
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [[ -n "${!name:-}" ]] && base_env+=("$name=${!name}")
done
if [[ $compositor == sway ]]; then
  cat > "$runtime/sway.conf" <<'CONF'
xwayland disable
default_border none
focus_follows_mouse no
CONF
  start_compositor "${base_env[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    dbus-run-session -- sway -c "$runtime/sway.conf" >"$runtime/compositor.log" 2>&1
else
  start_compositor "${base_env[@]}" weston --backend=headless-backend.so --socket=wayland-1 --idle-time=0 \
    >"$runtime/compositor.log" 2>&1
fi

display=""
swaysock=""
for _ in $(seq 100); do
  display=$(cd "$runtime" && ls wayland-* 2>/dev/null | grep -v lock | head -n1 || true)
  swaysock=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -n1 || true)
  if [[ -n "$display" && ( $compositor == weston || -n "$swaysock" ) ]]; then break; fi
  sleep 0.1
done
if [[ -z "$display" ]]; then
  echo "The $compositor compositor did not start:" >&2
  cat "$runtime/compositor.log" >&2
  exit 1
fi
session_env=("${base_env[@]}" WAYLAND_DISPLAY="$runtime/$display" QT_QPA_PLATFORM=wayland)
if [[ $compositor == sway ]]; then
  session_env+=(SWAYSOCK="$swaysock")
  # The headless backend starts without a screen: one for the windows to show on.
  if ! "${session_env[@]}" swaymsg -t get_outputs | grep -q HEADLESS; then
    "${session_env[@]}" swaymsg create_output >/dev/null
  fi
fi
status=0
"${session_env[@]}" "$@" || status=$?
if [[ $status -ne 0 ]]; then
  echo "--- $compositor log (tail) ---" >&2
  tail -n 30 "$runtime/compositor.log" >&2
fi
exit $status
