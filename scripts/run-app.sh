#!/usr/bin/env bash
# Installs what the app needs, builds it and runs it. Arguments go to the app.
#
# With a deployment .env ($QUILLON_ENV_FILE, .env next to the executable or in
# the working directory) the app runs against that deployment, as configured.
# Without one, a local stack starts first on 127.0.0.1 (scripts/local-stack.sh):
# quillon-server (backend and speech recognition) and the local OpenID provider,
# with their data under $XDG_DATA_HOME/quillon/local. The app is pointed at them
# and the stack stops when the app exits. The app's own output then goes to
# $XDG_DATA_HOME/quillon/local/app.log, so the account banner stays the last
# thing on the terminal.
#
# Started again while the app runs, it brings the running window to the front
# and starts nothing.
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

scripts/build.sh --target quillon
# Already running: that window comes to the front and nothing else starts
# (no second local stack, the stack's ports stay as they are).
if "$build_dir/host/quillon" --if-running >/dev/null 2>&1; then
  echo "Quillon is already running; its window was brought to the front."
  exit 0
fi

if [[ -n "$deployment_env" ]]; then
  exec "$build_dir/host/quillon" "$@"
fi

# --- local stack ---
scripts/npm-install.sh "$idp"
scripts/build.sh --target quillon-server
QUILLON_BUILD_DIR="$build_dir" exec scripts/local-stack.sh "$build_dir/host/quillon" "$@"
