#!/usr/bin/env bash
# Installs what Quillon needs on Debian/Ubuntu. With --test, also what the test suite needs;
# with --package, also what scripts/package.sh needs.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev qcoro-qt6-dev qtkeychain-qt6-dev libsecret-1-0
  libx11-dev libxtst-dev libxi-dev libxkbcommon-dev
  libwayland-dev libwayland-bin qt6-wayland
  qt6-qpa-plugins
  libqt6sql6-sqlite libqt6sql6-psql nodejs npm
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  desktop-file-utils
)
# Making the Debian package (scripts/package.sh); its CI stage also checks it.
package_tools=(dpkg-dev file)
if [[ "${1:-}" == "--package" ]]; then
  packages+=("${package_tools[@]}")
fi
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    "${package_tools[@]}" lintian appstream
    xvfb xdotool x11-utils xclip dbus gnome-keyring libsecret-tools
    pulseaudio pulseaudio-utils espeak-ng sox openssl flite
    libbenchmark-dev librapidcheck-dev
    xdg-utils libglib2.0-bin
    chromium xdg-desktop-portal xdg-desktop-portal-gtk
    xterm x11-xkb-utils
    python3-dbus python3-gi
    xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
    trayer
    clang-14 libclang-rt-14-dev clang-format-14
    postgresql
    sway wtype grim weston wl-clipboard
    mutter gnome-shell
    kwin-wayland xdg-desktop-portal-kde qtwayland5
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from outside Debian's packages; only ask apt for it when there is none.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
