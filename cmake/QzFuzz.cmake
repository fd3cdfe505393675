# The fuzzing build: every library is instrumented for libFuzzer's coverage and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets link libFuzzer's main.
#   cmake -S . -B build-fuzz -G Ninja -DQZ_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QZ_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()

set(QZ_FUZZ_FLAGS -O2 -g -fno-omit-frame-pointer -fsanitize=address,undefined
    -fno-sanitize-recover=all)
add_compile_options(${QZ_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
add_link_options(${QZ_FUZZ_FLAGS})
# Assertions stay on whatever the build type: a failed one is a finding like any other.
add_compile_options(-UNDEBUG)
