#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole suite inside its own
# X server (Xvfb) and D-Bus session with an unlocked gnome-keyring.
# Extra arguments go to ctest (e.g. -R logger).
# With --sanitize first: the same suite built with AddressSanitizer and UBSan
# (./build-asan, without the benchmarks); any report fails its test, and tests
# labelled no_sanitize are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build_options=()
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  build_options+=(--sanitize)
  export QUILLON_BUILD_DIR="${QUILLON_BUILD_DIR:-build-asan}"
  source scripts/sanitizer-env.sh
fi
scripts/install-deps.sh --test

# --- npm packages of the OpenID providers (the tests' peer and the product's) ---
for dir in tests/peers/oidc-provider server/idp; do
  scripts/npm-install.sh "$dir"
done
# --- end of the OpenID provider block ---

scripts/build.sh "${build_options[@]}"
# Two at a time: tests that share the session's desktop hold a lock and run one
# by one (see tests/CMakeLists.txt); the others run beside them.
ctest_options=(--parallel "${QUILLON_TEST_JOBS:-2}")
# Tests labelled no_sanitize cannot run instrumented; the sanitizer run leaves them out.
if [[ ${#build_options[@]} -gt 0 ]]; then ctest_options+=(--label-exclude no_sanitize); fi
exec scripts/with-test-session.sh ctest --test-dir "${QUILLON_BUILD_DIR:-build}" --output-on-failure \
  "${ctest_options[@]}" "$@"
