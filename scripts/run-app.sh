#!/usr/bin/env bash
# Installs what the app needs, builds it and runs it. Arguments go to the app.
#
# With a deployment .env ($QUILLON_ENV_FILE, .env next to the executable or in
# the working directory) the app runs against that deployment, as configured.
# Without one, a local stack starts first on 127.0.0.1: quillon-server (backend
# and speech recognition) and the local OpenID provider, with their data under
# $XDG_DATA_HOME/quillon/local. The app is pointed at them and the stack stops
# when the app exits.
#
#   scripts/run-app.sh --reset-password   a new password for the local account
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUILLON_BUILD_DIR:-build}"
data="${XDG_DATA_HOME:-$HOME/.local/share}/quillon/local"
idp=server/idp

scripts/install-deps.sh

deployment_env=""
for candidate in "${QUILLON_ENV_FILE:-}" "$build_dir/host/.env" ".env"; do
  if [[ -n "$candidate" && -f "$candidate" ]]; then
    deployment_env="$candidate"
    break
  fi
done

if [[ "${1:-}" == "--reset-password" ]]; then
  scripts/npm-install.sh "$idp"
  node "$idp/server.mjs" --data-dir "$data/idp" --reset-password | node -e '
    const a = JSON.parse(require("fs").readFileSync(0, "utf8"));
    console.log(`Local account "${a.username}": new password ${a.password}`);'
  exit 0
fi

if [[ -n "$deployment_env" ]]; then
  scripts/build.sh --target quillon
  exec "$build_dir/host/quillon" "$@"
fi

# --- local stack ---
scripts/npm-install.sh "$idp"
scripts/build.sh --target quillon quillon-server
mkdir -p -m 700 "$data"
run="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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
username="$(node -e 'console.log(JSON.parse(process.argv[1]).username)' "$account")"
password="$(node -e 'console.log(JSON.parse(process.argv[1]).password ?? "")' "$account")"

start_server() {
  "$build_dir/server/quillon-server" --port "$1" --speech-port "$2" --data-dir "$data/server" \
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
ENV
export QUILLON_ENV_FILE="$data/app.env"
export QUILLON_BACKEND_URL="$server_url"
export QUILLON_SPEECH_URL="$speech_url"

echo "Local Quillon service on 127.0.0.1 (sign-in $idp_url, server $server_url, speech $speech_url); data in $data"
if [[ -n "$password" ]]; then
  cat <<NOTE

  Your local account was created. Sign in with
      user name: $username
      password:  $password
  This password is shown only now (it is stored hashed). Forgot it? scripts/run-app.sh --reset-password

NOTE
else
  echo "Sign in as \"$username\" (scripts/run-app.sh --reset-password sets a new password)."
fi

# In the background, so a TERM to this script also ends the app and the stack.
"$build_dir/host/quillon" "$@" &
app_pid=$!
pids=("$app_pid" "${pids[@]}")
status=0
wait "$app_pid" || status=$?
exit "$status"
