#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent; quiet when all is there.
set -euo pipefail

# The build (compilers, sdcc for the cartridge, SDL2 and Dear ImGui for the front end, zenity for
# the ROM prompt) and the tests (Xvfb, a window manager for fullscreen, xdotool, the X utilities,
# ImageMagick and sox for the window and sound tests, clang's sanitizer and fuzzer runtimes,
# python3 for the JSON checks).
packages=(cmake ninja-build clang g++ libgtest-dev googletest sdcc zlib1g-dev libsdl2-dev libimgui-dev zenity
  xvfb xauth openbox xdotool x11-utils imagemagick sox libclang-rt-14-dev python3)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
