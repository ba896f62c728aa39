#!/usr/bin/env bash
# Runs COMMAND against the local Quillon service and stops the service when
# COMMAND exits (or this script is told to stop).
#
#   scripts/local-stack.sh [--account-on-stdin] COMMAND [ARGS...]
#
# The service is quillon-server (backend and speech recognition) and the local
# OpenID provider, both on 127.0.0.1, with their data under
# $XDG_DATA_HOME/quillon/local. Nothing is installed or built here: the
# provider's npm packages and the server must already be in place
# (scripts/run-app.sh does that). $QUILLON_BUILD_DIR names the build (build/
# of this tree). Installed by the package as /usr/lib/quillon/local-stack, it
# takes the server and the provider from its own folder instead.
#
# COMMAND gets the app's usual settings in its environment: QUILLON_ENV_FILE
# (a generated .env naming the provider and its account), QUILLON_BACKEND_URL,
# QUILLON_SPEECH_URL. The local account's user name and, on the run that made
# it, its password are shown once on the terminal, last, with COMMAND's output
# going to $XDG_DATA_HOME/quillon/local/app.log; with --account-on-stdin they
# are handed to COMMAND instead, as one JSON line on its standard input
# ({"username": ..., "password": ... or null}), so they reach no terminal,
# file or log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
data="${XDG_DATA_HOME:-$HOME/.local/share}/quillon/local"
if [[ -x "$here/quillon-server" && -f "$here/idp/server.mjs" ]]; then
  server="$here/quillon-server"
  idp="$here/idp"
  reset_command="quillon --reset-password"
else
  root="$(cd "$here/.." && pwd)"
  server="${QUILLON_BUILD_DIR:-$root/build}/server/quillon-server"
  idp="$root/server/idp"
  reset_command="scripts/run-app.sh --reset-password"
fi

account_on_stdin=false
if [[ "${1:-}" == "--account-on-stdin" ]]; then
  account_on_stdin=true
  shift
fi
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--account-on-stdin] COMMAND [ARGS...]" >&2
  exit 2
fi

mkdir -p -m 700 "$data"
run="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Ports are remembered so the app's stored sign-in stays valid across runs;
# a taken one is replaced by any free port.
idp_port=0
server_port=0
speech_port=0
# shellcheck disable=SC1091
[[ -f "$data/ports" ]] && source "$data/ports"

# The provider's first two lines of output: its URL, then the account (with
# the password only on the run that made it). A FIFO keeps the password off disk.
mkfifo -m 600 "$run/idp.out"
node "$idp/server.mjs" --data-dir "$data/idp" --port "$idp_port" >"$run/idp.out" 2>>"$data/idp.log" &
pids+=($!)
exec {idp_out}<"$run/idp.out"
if ! read -r -t 60 -u "$idp_out" idp_url || ! read -r -t 10 -u "$idp_out" account; then
  echo "The local sign-in service did not start; see $data/idp.log" >&2
  exit 1
fi

start_server() {
  "$server" --port "$1" --speech-port "$2" --data-dir "$data/server" \
    --userinfo-url "$idp_url/application/o/userinfo/" >"$run/server.out" 2>>"$data/server.log" &
  server_pid=$!
  for _ in $(seq 300); do
    speech_url="$(sed -n 2p "$run/server.out" 2>/dev/null || true)"
    if [[ -n "$speech_url" ]]; then
      server_url="$(head -n1 "$run/server.out")"
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
if ! start_server "$server_port" "$speech_port" && ! start_server 0 0; then
  echo "The local server did not start; see $data/server.log" >&2
  exit 1
fi
pids+=("$server_pid")
server_port="${server_url##*:}"
speech_port="${speech_url##*:}"
speech_port="${speech_port%%/*}"
idp_port="${idp_url##*:}"
printf 'idp_port=%s\nserver_port=%s\nspeech_port=%s\n' "$idp_port" "$server_port" "$speech_port" >"$data/ports"

cat >"$data/app.env" <<ENV
AUTHENTIK_URL=$idp_url
AUTHENTIK_SLUG=quillon
AUTHENTIK_CLIENT_ID=quillon-desktop
AUTH_REDIRECT_SCHEME=quillon
LOCAL_SIGN_IN_ACCOUNT=$(node -e 'console.log(JSON.parse(process.argv[1]).username)' "$account")
ENV
export QUILLON_ENV_FILE="$data/app.env"
export QUILLON_BACKEND_URL="$server_url"
export QUILLON_SPEECH_URL="$speech_url"

echo "Local Quillon service on 127.0.0.1 (sign-in $idp_url, server $server_url, speech $speech_url); data in $data"
if $account_on_stdin; then
  # A here-string is a pipe for a line this short: the account stays off disk.
  "$@" <<<"$account" &
else
  username="$(node -e 'console.log(JSON.parse(process.argv[1]).username)' "$account")"
  password="$(node -e 'console.log(JSON.parse(process.argv[1]).password ?? "")' "$account")"
  # In the background, so a TERM to this script also ends COMMAND and the stack.
  # Its output (and the browser's it starts) goes to a log: the banner below
  # stays the last thing on the terminal.
  "$@" >>"$data/app.log" 2>&1 &
  if [[ -n "$password" ]]; then
    cat <<NOTE

  ============================================================
   Quillon is starting. Sign in with your local account:
       user name: $username
       password:  $password
   This password is shown only now (it is stored hashed).
   Forgot it? $reset_command
   The app's output: $data/app.log
  ============================================================

NOTE
  else
    cat <<NOTE

  ============================================================
   Quillon is starting. Sign in as "$username".
   Forgot the password? $reset_command
   The app's output: $data/app.log
  ============================================================

NOTE
  fi
  unset password
fi
command_pid=$!
pids=("$command_pid" "${pids[@]}")
status=0
wait "$command_pid" || status=$?
if [[ $status -ne 0 ]] && ! $account_on_stdin; then
  echo "Quillon exited with status $status; its output is in $data/app.log" >&2
fi
exit "$status"
