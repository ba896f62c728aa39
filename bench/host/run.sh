#!/usr/bin/env bash
# Typing throughput of the X11 backend next to `xdotool type`, on a private Xvfb.
# Usage: bench/host/run.sh [rounds]   (builds into $QUILLON_BUILD_DIR, default build)
# BENCH_LAYOUT=us,ru BENCH_GROUP=1 BENCH_CAPS=1 runs it with the second group active and Caps Lock on;
# BENCH_SAMPLE=ascii, non-ascii or distinct runs one text only, BENCH_SENDER=quillon one sender.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${QUILLON_BUILD_DIR:-build}"
QUILLON_BUILD_DIR="$build_dir" scripts/build.sh --target bench_x11_typing x11_text_receiver
exec scripts/with-test-session.sh "$build_dir/bench/host/bench_x11_typing" \
  "$build_dir/tests/host/x11_text_receiver" "${1:-3}"
