#!/usr/bin/env bash
# Runs a command inside a headless GNOME compositor of its own: mutter (the
# default) or gnome-shell (--shell, which also needs a system bus). Both run as
# an unprivileged test user when we are root, on a session bus of their own that
# any user may use (the command stays with the caller, which may be root).
# With --before, SETUP runs first, in the session's environment but before the
# compositor starts (e.g. to install a shell extension, read at the shell's start).
#   gnome_session.sh [--shell] [--before SETUP] COMMAND [ARGS...]
set -euo pipefail
compositor=mutter
before=""
if [[ "${1:-}" == "--shell" ]]; then compositor=gnome-shell; shift; fi
if [[ "${1:-}" == "--before" ]]; then before=$2; shift 2; fi

user=""
if [[ $(id -u) -eq 0 ]]; then
  user=quillon-wayland
  id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
fi
runtime=$(mktemp -d /tmp/quillon-gnome.XXXXXX)
[[ -n "$user" ]] && chown "$user" "$runtime"
chmod 700 "$runtime"
pids=()
as_user() {
  if [[ -n "$user" ]]; then setsid runuser -u "$user" -- "$@" & else setsid "$@" & fi
  pids+=($!)
}
cleanup() {
  local rc=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$runtime"
  exit $rc
}
trap cleanup EXIT

bus_config() {
  cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$runtime/$1_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
}
wait_for() {
  for _ in $(seq 200); do [[ -e "$1" ]] && return 0; sleep 0.05; done
  echo "$1 did not appear" >&2
  return 1
}

base_env=(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" TMPDIR="$runtime" LANG=C.UTF-8
  XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/session_bus")
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [[ -n "${!name:-}" ]] && base_env+=("$name=${!name}")
done
# The shell's settings in a file, shared with gsettings run by the command.
if [[ $compositor == gnome-shell ]]; then base_env+=(GSETTINGS_BACKEND=keyfile); else base_env+=(GSETTINGS_BACKEND=memory); fi
bus_config session > "$runtime/session.conf"
as_user "${base_env[@]}" dbus-daemon --config-file="$runtime/session.conf" --nofork
wait_for "$runtime/session_bus"
if [[ $compositor == gnome-shell ]]; then
  bus_config system > "$runtime/system.conf"
  as_user "${base_env[@]}" dbus-daemon --config-file="$runtime/system.conf" --nofork
  wait_for "$runtime/system_bus"
  base_env+=(DBUS_SYSTEM_BUS_ADDRESS="unix:path=$runtime/system_bus")
fi
if [[ -n "$before" ]]; then
  "${base_env[@]}" $before
  [[ -n "$user" ]] && chown -R "$user" "$runtime"
fi
as_user "${base_env[@]}" "$compositor" --headless --wayland --no-x11 --wayland-display=wayland-quillon \
  --virtual-monitor 1280x800 >"$runtime/compositor.log" 2>&1
wait_for "$runtime/wayland-quillon"
session_env=("${base_env[@]}" WAYLAND_DISPLAY="$runtime/wayland-quillon" QT_QPA_PLATFORM=wayland)
# The remote-desktop service is up once mutter answers on the bus.
for _ in $(seq 200); do
  "${session_env[@]}" gdbus introspect --session --dest org.gnome.Mutter.RemoteDesktop \
    --object-path /org/gnome/Mutter/RemoteDesktop >/dev/null 2>&1 && break
  sleep 0.05
done
status=0
"${session_env[@]}" "$@" || status=$?
if [[ $status -ne 0 ]]; then
  echo "--- $compositor log (tail) ---" >&2
  tail -n 30 "$runtime/compositor.log" >&2
fi
exit $status
