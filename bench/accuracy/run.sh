#!/usr/bin/env bash
# Word accuracy of toggle and hold mode on the local recogniser, with the real
# quillon and the local service on a private Xvfb, D-Bus, keychain and virtual
# microphone. Usage: bench/accuracy/run.sh [phrases]   (builds into
# $QUILLON_BUILD_DIR, default build; needs the sign-in service's npm packages:
# scripts/npm-install.sh server/idp).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${QUILLON_BUILD_DIR:-build}"
QUILLON_BUILD_DIR="$build_dir" scripts/build.sh --target quillon quillon-server e2e_text_window
export QUILLON_BUILD_DIR="$PWD/$build_dir"
args=(--build-dir "$build_dir" --source-dir "$PWD")
[[ $# -gt 0 ]] && args+=(--phrases "$1")
exec scripts/with-test-session.sh scripts/local-stack.sh --account-on-stdin \
  python3 bench/accuracy/bench_accuracy.py "${args[@]}"
