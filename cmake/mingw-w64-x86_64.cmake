# Cross build for 64-bit Windows with mingw-w64 on Debian.
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix-thread flavour of the compiler is used: with GCC 12 only that flavour
# has std::mutex and std::thread. Its thread library (winpthread), libgcc and
# libstdc++ are linked statically, so the plug-in and the test programs need no DLL
# beyond the ones Windows itself ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QZ_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${QZ_MINGW_TRIPLET}-gcc-posix ${QZ_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QZ_MINGW_TRIPLET}-g++-posix ${QZ_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QZ_MINGW_TRIPLET}-windres)
find_program(CMAKE_AR NAMES ${QZ_MINGW_TRIPLET}-gcc-ar-posix ${QZ_MINGW_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${QZ_MINGW_TRIPLET}-gcc-ranlib-posix ${QZ_MINGW_TRIPLET}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${QZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Unicode Windows API by default; no min/max macros to fight std::min and std::max.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# -static pulls winpthread in as an archive instead of libwinpthread-1.dll.
set(QZ_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${QZ_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${QZ_MINGW_STATIC_RUNTIME}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QZ_MINGW_STATIC_RUNTIME}")
