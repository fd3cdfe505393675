#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (any report fails the run), then the
# decoder thread tests under ThreadSanitizer, Release builds with GCC (and its .deb) and
# Clang, and the Windows cross build (with its .zip) in Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_WERROR=ON
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF -DQZ_WERROR=ON
cmake --build build-asan -j "$jobs"
echo "== tests under sanitizers"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

echo "== thread sanitizer build (the decoder thread tests only)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE_THREAD=ON -DQZ_BUILD_BENCH=OFF -DQZ_WERROR=ON
cmake --build build-tsan -j "$jobs" --target decoder_thread_tests
echo "== decoder threads under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -R '^decoder_thread_tests$'

# A user's plain Release build (-O3) with either compiler: the libraries, the plug-in and
# vestra, warnings as errors (tests and benchmarks are built above). The GCC one is packaged,
# and links with link-time optimisation, where GCC checks the one-definition rule across the
# whole program: two different types of one name in two subsystems fail the build.
echo "== release build with GCC (link-time optimised, ODR checked), and its Debian package installed into a throw-away root"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_WERROR=ON \
      -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF \
      -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON "-DCMAKE_CXX_FLAGS=-flto -Wodr -Werror=odr"
cmake --build build-release -j "$jobs"
scripts/check-package.sh build-release
echo "== release build with Clang"
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_WERROR=ON \
      -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF
cmake --build build-clang -j "$jobs"

echo "== fuzz targets (clang, libFuzzer, ASan and UBSan): 20 s each on a copy of its corpus"
cmake -S . -B build-fuzz -G Ninja -DQZ_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF -DQZ_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
fuzz/run.sh --seconds 20 --build build-fuzz

echo "== Windows: cross build, plug-in exports and imports, tests in Wine"
scripts/test-windows.sh
