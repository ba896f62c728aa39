#!/usr/bin/env bash
# Configures and builds everything into ./build (or $QUILLON_BUILD_DIR).
# With --sanitize: under AddressSanitizer and UBSan, into ./build-asan.
set -euo pipefail
cd "$(dirname "$0")/.."
options=()
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  options+=(-DQUILLON_SANITIZE=ON)
  build_dir="${QUILLON_BUILD_DIR:-build-asan}"
else
  build_dir="${QUILLON_BUILD_DIR:-build}"
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" "$@"
