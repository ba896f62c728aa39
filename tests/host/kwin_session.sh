#!/usr/bin/env bash
# Runs a command inside a headless KWin of its own, with the KDE portal on the
# session's bus, as an unprivileged test user (as root) like wayland_session.sh.
# The command runs as that user too: KWin lets a client use fake input only
# when a desktop entry naming the client's executable asks for it, and it finds
# the executable through /proc, which only the same user may read.
#   kwin_session.sh COMMAND [ARGS...]
set -euo pipefail
command_path=$(readlink -f "$1")

user=""
if [[ $(id -u) -eq 0 ]]; then
  user=quillon-wayland
  id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
fi

runtime=$(mktemp -d /tmp/quillon-kwin.XXXXXX)
chmod 700 "$runtime"
mkdir -p "$runtime/bin" "$runtime/share/applications" "$runtime/config" "$runtime/cache"
# The installed binary carries a file capability that this sandbox refuses to
# grant; a copy carries none.
cp /usr/bin/kwin_wayland "$runtime/bin/kwin_wayland"
cat > "$runtime/share/applications/quillon-test.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Quillon test
Exec=$command_path
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
ENTRY
[[ -n "$user" ]] && chown -R "$user" "$runtime"

session_pid=""
cleanup() {
  local rc=$?
  if [[ -n "$session_pid" ]]; then
    kill -TERM -- "-$session_pid" 2>/dev/null || true
    wait "$session_pid" 2>/dev/null || true
  fi
  # The document portal mounts its file system in the runtime directory.
  fusermount -u "$runtime/doc" 2>/dev/null || umount "$runtime/doc" 2>/dev/null || true
  rm -rf "$runtime" 2>/dev/null || true
  exit $rc
}
trap cleanup EXIT

# Inside the session's bus: the service cache KWin reads the entry from, KWin,
# and the environment the portal is started with.
inner='
set -euo pipefail
kbuildsycoca5 --noincremental >"$XDG_RUNTIME_DIR/sycoca.log" 2>&1
"$XDG_RUNTIME_DIR/bin/kwin_wayland" --virtual --no-lockscreen --width 1280 --height 800 \
  --socket quillon-kwin >"$XDG_RUNTIME_DIR/compositor.log" 2>&1 &
for _ in $(seq 200); do [[ -S "$XDG_RUNTIME_DIR/quillon-kwin" ]] && break; sleep 0.1; done
if [[ ! -S "$XDG_RUNTIME_DIR/quillon-kwin" ]]; then
  echo "KWin did not start:" >&2; cat "$XDG_RUNTIME_DIR/compositor.log" >&2; exit 1
fi
export WAYLAND_DISPLAY=quillon-kwin QT_QPA_PLATFORM=wayland
# Without these the portal backend aborts.
dbus-update-activation-environment WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP \
  XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_SESSION_TYPE HOME
status=0
"$@" || status=$?
if [[ $status -ne 0 ]]; then
  echo "--- KWin log (tail) ---" >&2; tail -n 30 "$XDG_RUNTIME_DIR/compositor.log" >&2
fi
exit $status
'
session_env=(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" TMPDIR="$runtime"
  XDG_DATA_HOME="$runtime/share" XDG_CONFIG_HOME="$runtime/config" XDG_CACHE_HOME="$runtime/cache"
  XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
  LANG=C.UTF-8)
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [[ -n "${!name:-}" ]] && session_env+=("$name=${!name}")
done
# The session in a process group of its own, so that it goes with all it started.
if [[ -n "$user" ]]; then
  setsid runuser -u "$user" -- "${session_env[@]}" dbus-run-session -- bash -c "$inner" inner "$command_path" "${@:2}" &
else
  setsid "${session_env[@]}" dbus-run-session -- bash -c "$inner" inner "$command_path" "${@:2}" &
fi
session_pid=$!
wait "$session_pid"
