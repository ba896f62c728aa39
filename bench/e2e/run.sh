#!/usr/bin/env bash
# End-to-end timings of the real quillon (hold and toggle), on a private Xvfb,
# D-Bus and keychain. Usage: bench/e2e/run.sh [runs]   (default 20; builds into
# $QUILLON_BUILD_DIR, default build; needs the OpenID peer's npm packages).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${QUILLON_BUILD_DIR:-build}"
QUILLON_BUILD_DIR="$build_dir" scripts/build.sh --target quillon backend-peer speech-service-peer e2e_text_window
exec scripts/with-test-session.sh python3 bench/e2e/bench_e2e.py \
  --build-dir "$build_dir" --source-dir "$PWD" --runs "${1:-20}"
