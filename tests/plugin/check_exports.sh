#!/bin/sh
# The plug-in library exports exactly one symbol, its entry point; everything else, the
# code of the static libraries linked into it included, stays inside.
set -eu
exports=$(nm -D --defined-only "$1" | awk '{print $NF}')
if [ "$exports" != "hmx_CreateInstance" ]; then
    echo "$1 exports:"
    echo "$exports"
    exit 1
fi
echo "$1 exports hmx_CreateInstance only"
