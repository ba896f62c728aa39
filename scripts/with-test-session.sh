#!/usr/bin/env bash
# Runs a command with the services the tests use: a private Xvfb display, a
# D-Bus session bus with an unlocked gnome-keyring, and throwaway data and
# config directories so nothing touches the user's own.
set -euo pipefail

work="$(mktemp -d /tmp/quillon-test.XXXXXX)"
cleanup() {
  if [[ -n "${pulse_dir:-}" ]]; then PULSE_RUNTIME_PATH="$pulse_dir" pulseaudio --kill 2>/dev/null || true; fi
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data" "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
# Tests name their local peers; anything that falls back to the configured
# services must stay on this machine too (port 9 is closed).
export QUILLON_BACKEND_URL="${QUILLON_BACKEND_URL:-http://127.0.0.1:9}"
export QUILLON_SPEECH_URL="${QUILLON_SPEECH_URL:-ws://127.0.0.1:9/transcribe-websocket}"
export QUILLON_DOH_URL="${QUILLON_DOH_URL:-https://127.0.0.1:9}"
export QUILLON_UPDATE_FEED_URL="${QUILLON_UPDATE_FEED_URL:-http://127.0.0.1:9/appcast.xml}"

# Xvfb picks a free display and tells us its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export QUILLON_XVFB_PID="$xvfb_pid"

# --- Virtual microphone ------------------------------------------------------
# A private PulseAudio whose only (so default) input is a FIFO: a test writes
# 16 kHz mono s16le PCM into $QUILLON_VIRTMIC_FIFO and captures it through Qt
# Multimedia. Optional: without pulseaudio the variable stays unset and the
# tests that need it skip.
if command -v pulseaudio >/dev/null 2>&1; then
  pulse_dir="$work/pulse"
  mkdir -p "$pulse_dir"
  if PULSE_RUNTIME_PATH="$pulse_dir" PULSE_STATE_PATH="$pulse_dir" pulseaudio -D -n --exit-idle-time=-1 \
      --load=module-native-protocol-unix \
      --load="module-pipe-source source_name=virtmic file=$pulse_dir/virtmic.fifo format=s16le rate=16000 channels=1" \
      >"$work/pulse.log" 2>&1; then
    export PULSE_RUNTIME_PATH="$pulse_dir" PULSE_STATE_PATH="$pulse_dir"
    export QUILLON_VIRTMIC_FIFO="$pulse_dir/virtmic.fifo"
  fi
fi
# --- end of virtual microphone -----------------------------------------------

# Not exec: the trap above must run to stop Xvfb and PulseAudio afterwards.
status=0
dbus-run-session -- bash -c '
  echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
  status=$?
  # The keyring daemon outlives the bus: stop ours (found by its runtime dir).
  for pid in $(pgrep -x gnome-keyring-d); do
    grep -qz "^XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\$" "/proc/$pid/environ" 2>/dev/null && kill "$pid" 2>/dev/null
  done
  exit $status
' _ "$@" || status=$?
exit $status
