#!/usr/bin/env bash
# Builds the Debian package quillon_<version>_<arch>.deb into dist/ (or DIR):
#
#   scripts/package.sh [--output DIR]
#
# CPack's DEB generator over the CMake install rules (packaging/): the build
# already knows what it makes, so the package needs no second description of
# it. It reuses the build in ./build (or $QUILLON_BUILD_DIR) when one is
# configured, building only what the package installs. Dependencies come from
# dpkg-shlibdeps; file dates are the last commit's (SOURCE_DATE_EPOCH), so two
# builds of one commit give the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
output="$root/dist"
if [[ "${1:-}" == "--output" ]]; then
  output="$(mkdir -p "$2" && cd "$2" && pwd)"
  shift 2
fi
build_dir="$(mkdir -p "${QUILLON_BUILD_DIR:-build}" && cd "${QUILLON_BUILD_DIR:-build}" && pwd)"

scripts/install-deps.sh --package
scripts/npm-install.sh server/idp
QUILLON_BUILD_DIR="$build_dir" scripts/build.sh --target quillon quillon-server quillon-package-files

export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
# Modes as Debian expects them, whatever the caller's umask and the checkout's.
umask 022
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
(cd "$staging" && cpack --config "$build_dir/CPackConfig.cmake" -B "$staging" >cpack.log 2>&1) || {
  cat "$staging/cpack.log" >&2
  exit 1
}
mkdir -p "$output"
for deb in "$staging"/quillon_*.deb; do
  mv -f "$deb" "$output/"
  echo "$output/$(basename "$deb")"
done
