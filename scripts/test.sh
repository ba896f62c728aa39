#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole suite inside its own
# X server (Xvfb) and D-Bus session with an unlocked gnome-keyring.
# Extra arguments go to ctest (e.g. -R logger).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
scripts/build.sh
exec scripts/with-test-session.sh ctest --test-dir "${QUILLON_BUILD_DIR:-build}" --output-on-failure "$@"
