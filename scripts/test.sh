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

# --- npm packages of the local OpenID provider (tests/peers/oidc-provider) ---
# Installed exactly as pinned by its lockfile, again only when that changed.
oidc_peer=tests/peers/oidc-provider
oidc_stamp="$oidc_peer/node_modules/.quillon-lock.sha256"
oidc_lock_sum="$(sha256sum "$oidc_peer/package-lock.json" | cut -d' ' -f1)"
if [[ ! -f "$oidc_stamp" || "$(cat "$oidc_stamp")" != "$oidc_lock_sum" ]]; then
  npm ci --prefix "$oidc_peer" --no-audit --no-fund
  echo "$oidc_lock_sum" >"$oidc_stamp"
fi
# --- end of the OpenID provider block ---

scripts/build.sh "${build_options[@]}"
# Tests labelled no_sanitize cannot run instrumented; the sanitizer run leaves them out.
ctest_options=()
if [[ ${#build_options[@]} -gt 0 ]]; then ctest_options+=(--label-exclude no_sanitize); fi
exec scripts/with-test-session.sh ctest --test-dir "${QUILLON_BUILD_DIR:-build}" --output-on-failure \
  "${ctest_options[@]}" "$@"
