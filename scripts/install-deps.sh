#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Sorvel need,
# skipping the work when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libicu-dev libssl-dev libsqlite3-dev
  libgtest-dev libbenchmark-dev
  xvfb openbox xdotool wmctrl x11-utils imagemagick openssl iproute2 util-linux desktop-file-utils
  fonts-dejavu-core dbus-x11 at-spi2-core python3
  python3-xlib
  # The accessibility tree read as a screen reader reads it (AT-SPI through GObject introspection).
  python3-gi gir1.2-atspi-2.0
  bubblewrap xdg-dbus-proxy
  # The Wayland tier: a headless compositor and its screenshots.
  sway grim
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
  # The Spanish dictionary the pages' text fields are checked against.
  hunspell-es
  # The desktop's way of opening a file with its default program, as the end-to-end tests take it.
  xdg-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Instalando: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
