#!/usr/bin/env bash
# Installs the Debian packages Vorlune builds, runs and tests with. Does nothing when all are
# already there; otherwise needs root (or sudo).
set -euo pipefail

packages=(
    # build
    cmake ninja-build pkg-config g++ clang
    libsdl2-dev libmpg123-dev libgl-dev libegl-dev libglu1-mesa-dev libx11-dev
    libgtest-dev libbenchmark-dev zlib1g-dev liblzma-dev
    # capture: H.264/AAC in MP4 through the FFmpeg libraries, stills through libpng
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libpng-dev
    # run: Mesa's GL (llvmpipe where there is no GPU)
    libgl1-mesa-dri libegl-mesa0
    # the demo's data: text by FreeType in the DejaVu fonts, the music encoded by LAME
    libfreetype-dev fonts-dejavu-core libmp3lame-dev
    # the tests: short MP3s for the audio tests, the real program under an X server
    lame xvfb xauth xdotool
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install packages" >&2; exit 1; }
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
