#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
# Usage: scripts/deps.sh [--windows] [extra-package...]
#   --windows adds the Windows cross build: mingw-w64 (posix threads) and Wine, with the
#   GStreamer plug-ins Wine's Media Foundation decodes audio files through.
set -euo pipefail

windows_packages=()
if [ "${1:-}" = "--windows" ]; then
    shift
    windows_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
                      gstreamer1.0-plugins-base gstreamer1.0-plugins-good libz-mingw-w64-dev)
fi

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev libsndfile1-dev zlib1g-dev python3 python3-mido python3-numpy abcmidi
          clang libclang-rt-14-dev "${windows_packages[@]}" "$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
