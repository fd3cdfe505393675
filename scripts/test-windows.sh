#!/usr/bin/env bash
# Cross-builds the Windows plug-in qzvestra.hmx and its test programs with mingw-w64,
# checks what the plug-in exports and imports, and runs the test programs in Wine in a
# throw-away prefix (no display needed). Called at the end of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --windows
jobs=$(nproc)
build=build-win64
bin=$build/bin

echo "== Windows cross build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF -DQZ_WERROR=ON
# The plug-in (with every subsystem it links), the vestra tool and the test programs.
targets=(platform_windows_test)
[ -f plugin/CMakeLists.txt ] && targets+=(qz_plugin windows_host_test vestra)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# The plug-in exports exactly hmx_CreateInstance and needs no DLL beyond the ones
# every Windows installation has (the C, C++ and thread runtimes are linked in).
check_plugin_binary() {
    local module=$1 dump exports imports bad
    dump=$(x86_64-w64-mingw32-objdump -p "$module")
    grep -q 'PE32+' <<<"$dump" || { echo "FAIL: $module is not a 64-bit PE file"; return 1; }
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF == 0 {on=0} on {print $NF}' \
              <<<"$dump")
    if [ "$exports" != "hmx_CreateInstance" ]; then
        echo "FAIL: $module exports [$(echo $exports)], expected only hmx_CreateInstance"
        return 1
    fi
    imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
    bad=$(grep -v -x -E 'kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-[a-z0-9-]+\.dll|ole32\.dll|oleaut32\.dll|advapi32\.dll|user32\.dll|mfplat\.dll|mfreadwrite\.dll' \
          <<<"$imports" || true)
    if [ -n "$bad" ]; then
        echo "FAIL: $module imports non-system DLLs: $(echo $bad)"
        return 1
    fi
    echo "ok: $module exports hmx_CreateInstance only; imports $(echo $imports)"
}

if [ -f plugin/CMakeLists.txt ]; then
    check_plugin_binary "$bin/qzvestra.hmx"
else
    echo "(no plug-in target yet: export check skipped)"
fi

echo "== Windows tests in Wine"
WINEPREFIX=$(mktemp -d /tmp/qzvestra-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# No display: the prefix is created headless; Mono and Gecko are not asked for.
env -u DISPLAY -u WAYLAND_DISPLAY timeout 300 wineboot -i >/dev/null 2>&1 || { echo "FAIL: wineboot"; exit 1; }

failed=0

# The Windows delivery: a .zip with the plug-in, its voice bank and rhythm samples and
# vestra.exe, unpacked into a folder of its own; the tool tells and renders a song there.
check_zip() {
    local zip dir
    (cd "$build" && cpack -G ZIP >cpack.log 2>&1) || { cat "$build/cpack.log"; return 1; }
    zip=$(realpath "$build"/qzvestra-*-win64.zip)
    dir=$(mktemp -d /tmp/qzvestra-zip.XXXXXX)
    (cd "$dir" && cmake -E tar xf "$zip")
    for f in qzvestra.hmx programs.txt Rhythm/2608_BD.WAV vestra.exe; do
        [ -e "$dir/$f" ] || { echo "FAIL: $zip lacks $f"; return 1; }
    done
    cp examples/fm/sunrise.fpy examples/midi/evening_walk.mpy "$dir/"
    (
        cd "$dir"
        run() { env -u DISPLAY -u WAYLAND_DISPLAY timeout 300 wine ./vestra.exe "$@" 2>&1 | tr -d '\r'; }
        run --version | grep -q "(voice bank programs.txt found)" || { echo "FAIL: vestra.exe --version"; exit 1; }
        run info sunrise.fpy | grep -q "loop          0.000 s to" || { echo "FAIL: vestra.exe info"; exit 1; }
        run render evening_walk.mpy -o walk.wav --loops 1 --fade 1 >/dev/null
        # 2 s of intro, one 8 s loop and 1 s of fade at 44100 Hz, 4 bytes a frame, 44 of header.
        [ "$(stat -c %s walk.wav 2>/dev/null)" = $((44 + 4 * 11 * 44100)) ] || { echo "FAIL: vestra.exe render"; exit 1; }
        run render sunrise.fpy -o sunrise.wav --seconds 10 >/dev/null
        # The Windows build must sound exactly as the Linux one: a file of the right size
        # can still be silent or wrong. These are the Linux build's renders of the same
        # commands; a change to the sound updates them with the recorded hashes.
        sha256sum -c --quiet - <<'HASHES' || { echo "FAIL: vestra.exe renders differ from the Linux build's"; exit 1; }
d4ef94cadc13b4ed3f6a505869f02b4fd6af57aff71aaf6983ddf1f42fcfd3e8  walk.wav
984e57d23a23df146e6151c1867b99fb1e09fd1c0642d8f6502e0e9b362b22e5  sunrise.wav
HASHES
    ) || { rm -rf "$dir"; return 1; }
    rm -rf "$dir"
    echo "ok: $(basename "$zip"): vestra.exe tells and renders songs in Wine, as the Linux build does"
}
if [ -f plugin/CMakeLists.txt ]; then
    echo "-- the .zip and vestra.exe"
    check_zip || failed=1
fi

for program in platform_windows_test windows_host_test; do
    [ -f "$bin/$program.exe" ] || continue
    echo "-- $program"
    # The programs find qzvestra.hmx and write their scratch files relative to bin/.
    if ! (cd "$bin" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 600 wine "./$program.exe" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}"); then
        echo "FAIL: $program"
        failed=1
    fi
done
exit $failed
