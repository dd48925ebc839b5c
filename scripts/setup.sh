#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests
# need. Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev zlib1g-dev
  libcurl4-openssl-dev libcpp-httplib-dev iproute2 util-linux
  clang-16 libclang-rt-16-dev
  libglib2.0-dev xdg-utils
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libx11-dev libxtst-dev xvfb xauth dbus dbus-x11 x11-utils nodejs
  at-spi2-core python3-gi gir1.2-atspi-2.0
  imagemagick
  chromium
)
# Some builds of nodejs bring npm along; Debian's own needs its npm package.
if ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
