#!/usr/bin/env bash
# Installs what the app needs, builds it and runs it. Arguments go to the app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/host/quillon "$@"
