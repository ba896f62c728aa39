#!/usr/bin/env bash
# Typing throughput of the native Wayland backend next to `wtype`, in a headless sway.
# Usage: bench/host/run_wayland.sh [rounds]   (builds into $QUILLON_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${QUILLON_BUILD_DIR:-build}"
QUILLON_BUILD_DIR="$build_dir" scripts/build.sh --target bench_wayland_typing x11_text_receiver
exec tests/host/wayland_session.sh "$PWD/$build_dir/bench/host/bench_wayland_typing" \
  "$PWD/$build_dir/tests/host/x11_text_receiver" "${1:-3}"
