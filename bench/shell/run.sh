#!/usr/bin/env bash
# Start-up and idle memory of `quillon` next to a bare Qt window, on a private
# Xvfb with its own keychain. Usage: bench/shell/run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${QUILLON_BUILD_DIR:-build}"
QUILLON_BUILD_DIR="$build_dir" scripts/build.sh --target quillon bench_startup bench_bare_window
exec scripts/with-test-session.sh "$build_dir/bench/shell/bench_startup" \
  "$build_dir/host/quillon" "$build_dir/bench/shell/bench_bare_window" "${1:-10}"
