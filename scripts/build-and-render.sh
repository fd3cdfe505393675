#!/usr/bin/env bash
# Builds everything and renders the bundled example song to out/example.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
mkdir -p out
example=examples/fm/sunrise.fpy
if [ -f "$example" ]; then
    build/bin/vestra info "$example"
    build/bin/vestra render "$example" -o out/example.wav
    echo "Rendered $example to out/example.wav"
else
    echo "No example song yet ($example)"
fi
