#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libsqlite3-dev libfmt-dev libgtest-dev
  ffmpeg
  libimgui-dev libglfw3-dev libgl-dev libgtk-3-dev
  fonts-noto-cjk fonts-dejavu-core
  # The window tests: a virtual display with software OpenGL, input, screenshots.
  xvfb xauth xdotool imagemagick libx11-dev libgl1-mesa-dri
  # The fuzz targets; llvm's symbolizer puts names into sanitizer reports.
  clang libclang-rt-14-dev llvm
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
