#!/usr/bin/env bash
# Makes the Debian package of a release build, unpacks it into a throw-away root (what a
# fresh Debian 12 holds after installing it) and runs the tool from there: through its link
# in bin/ it finds the plug-in's files in lib/qzvestra/, tells a song and renders one.
# Usage: scripts/check-package.sh BUILD_DIR   (called by scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
examples=$PWD/examples
build=$1

(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(realpath "$build"/qzvestra_*.deb)
root=$(mktemp -d /tmp/qzvestra-deb.XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

fail() { echo "FAIL: $*"; exit 1; }
for f in usr/bin/vestra usr/lib/qzvestra/vestra usr/lib/qzvestra/qzvestra.hmx \
         usr/lib/qzvestra/programs.txt usr/lib/qzvestra/Rhythm/2608_BD.WAV; do
    [ -e "$root/$f" ] || fail "$deb lacks /$f"
done
[ -L "$root/usr/bin/vestra" ] || fail "/usr/bin/vestra is not a link to the tool"

cd "$root"
export PATH="$root/usr/bin:$PATH"
version=$(vestra --version)
grep -qF "plug-in folder: $root/usr/lib/qzvestra (voice bank programs.txt found)" <<<"$version" \
    || fail "the installed tool does not find its plug-in files: $version"
vestra info "$examples/fm/sunrise.fpy" | grep -q "loop          0.000 s to" \
    || fail "vestra info on an example song"
vestra render "$examples/midi/evening_walk.mpy" -o walk.flac --loops 1 --fade 1 2>/dev/null \
    || fail "vestra render on an example song"
[ "$(stat -c %s walk.flac)" -gt 10000 ] || fail "the rendered FLAC file is too small"
echo "ok: $(basename "$deb") ($(dpkg-deb -f "$deb" Depends)) installs and renders"
