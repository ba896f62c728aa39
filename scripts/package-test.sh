#!/usr/bin/env bash
# CI stage: builds the Debian package, checks it (lintian, appstreamcli,
# desktop-file-validate), installs it on this machine with apt-get and tests
# the installed files alone: the desktop entry registered for quillon:// links,
# the launcher starting and stopping the local service, one sign-in through the
# browser step and one dictation of a spoken phrase into another application.
# Then the package is purged and every file it installed must be gone.
#
# Reuses the build in ./build (or $QUILLON_BUILD_DIR) that the test stage
# leaves; the installed app is checked with a PATH of system folders only and
# no library path, so nothing from the build tree stands in for it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build_dir="$(cd "${QUILLON_BUILD_DIR:-build}" 2>/dev/null && pwd || echo "$root/build")"
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
started=$SECONDS
step() { echo "--- $1 ($((SECONDS - started)) s)"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scripts/install-deps.sh --test
if dpkg-query -W -f='${Status}' quillon 2>/dev/null | grep -q "install ok installed"; then
  fail "a quillon package is already installed here; remove it first (this stage installs and purges its own)"
fi

step "package"
work="$(mktemp -d)"
deb="$(QUILLON_BUILD_DIR="$build_dir" scripts/package.sh --output "$work/dist" | tail -n1)"
[[ -f "$deb" ]] || fail "scripts/package.sh made no package"
# The e2e harness's own programs (the text window of another application).
QUILLON_BUILD_DIR="$build_dir" scripts/build.sh --target e2e_text_window >/dev/null

step "lintian"
lintian --fail-on error --display-level ">=warning" "$deb"
step "appstreamcli validate, desktop-file-validate"
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
appstreamcli validate --no-net "$work"/tree/usr/share/metainfo/*.metainfo.xml
desktop-file-validate "$work"/tree/usr/share/applications/*.desktop

step "apt-get install $(basename "$deb")"
purge() {
  if dpkg-query -W -f='${Status}' quillon 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 purge -y quillon >/dev/null || true
  fi
  rm -rf "$work"
}
trap purge EXIT
(cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 \
  install -y --no-install-recommends "./$(basename "$deb")")
dpkg -L quillon | sort >"$work/files"

# The installed programs resolve every library, none of them from the build tree.
for program in /usr/lib/quillon/quillon /usr/lib/quillon/quillon-server; do
  libraries="$(env -u LD_LIBRARY_PATH ldd "$program")"
  if grep -q "not found" <<<"$libraries"; then fail "$program: a library is missing: $libraries"; fi
  if grep -qF "$root" <<<"$libraries"; then fail "$program loads from the source tree: $libraries"; fi
done

installed_env=(env -u LD_LIBRARY_PATH PATH=/usr/bin:/bin PYTHONDONTWRITEBYTECODE=1)
step "gio mime x-scheme-handler/quillon"
handlers="$(scripts/with-test-session.sh "${installed_env[@]}" gio mime x-scheme-handler/quillon)"
echo "$handlers"
grep -q "app.quillon.Quillon.desktop" <<<"$handlers" || fail "the installed desktop entry is not registered"

step "the launcher and the local service"
scripts/with-test-session.sh "${installed_env[@]}" python3 tests/package/installed_launcher.py /usr/bin/quillon

step "sign-in through the browser and a dictation, installed app and service"
scripts/with-test-session.sh "${installed_env[@]}" /usr/lib/quillon/local-stack --account-on-stdin \
  python3 tests/e2e/run_e2e.py --build-dir "$build_dir" --source-dir "$root" \
  --app /usr/lib/quillon/quillon local-stack

step "apt-get purge quillon"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 purge -y quillon
left=()
while read -r path; do
  [[ -e "$path" || -L "$path" ]] || continue
  # A folder stays only while another package owns it or something else is in it.
  if [[ -d "$path" && ! -L "$path" ]] && { [[ -n "$(ls -A "$path")" ]] || dpkg -S "$path" >/dev/null 2>&1; }; then
    continue
  fi
  left+=("$path")
done <"$work/files"
[[ ${#left[@]} -eq 0 ]] || fail "left behind after purge: ${left[*]}"
if grep -rqs "app.quillon.Quillon" /usr/share/applications/mimeinfo.cache; then
  fail "the desktop database still lists the removed entry"
fi
if pgrep -f "^/usr/lib/quillon/" >/dev/null; then fail "a program of the removed package still runs"; fi
echo "purged: none of the $(wc -l <"$work/files") installed paths is left"
step "done"
