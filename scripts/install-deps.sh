#!/usr/bin/env bash
# Installs what frostmix needs to build, test and run on Debian 12.
set -euo pipefail
packages=(
    build-essential clang clang-format cmake ninja-build pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libsoxr-dev libspeexdsp-dev libpng-dev nlohmann-json3-dev libcli11-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    xvfb xauth x11-apps xdotool imagemagick sox ffmpeg
    python3-distributed
    libclang-rt-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
