#!/usr/bin/env bash
# Release -> text on the whole local service, real recognition, hold mode.
# Usage: bench/e2e/run_local_release.sh [runs]   (default 10; builds into
# $QUILLON_BUILD_DIR, default build; needs the local provider's npm packages,
# which scripts/run-app.sh or scripts/test.sh put in place).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${QUILLON_BUILD_DIR:-build}"
QUILLON_BUILD_DIR="$build_dir" scripts/build.sh --target quillon quillon-server e2e_text_window e2e_net_guard e2e_logind
export QUILLON_BUILD_DIR="$build_dir" PYTHONDONTWRITEBYTECODE=1
exec scripts/with-test-session.sh scripts/local-stack.sh --account-on-stdin \
  python3 bench/e2e/bench_local_release.py --build-dir "$build_dir" --source-dir "$PWD" --runs "${1:-10}"
