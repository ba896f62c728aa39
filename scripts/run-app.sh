#!/usr/bin/env bash
# Installs what the app needs, builds only the app and runs it. Arguments go to the app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target quillon
exec "${QUILLON_BUILD_DIR:-build}/host/quillon" "$@"
