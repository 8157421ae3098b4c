#!/usr/bin/env bash
# The 64-bit AviUtl2 module (skarvel.auf2), its stand-in host and tests
# (MinGW-w64 x86-64), run under 64-bit Wine; pictures compared with the host
# build's skarvel_auf2.so (build/).
source "$(dirname "$0")/common.sh"
ensure_packages "${BASE_PACKAGES[@]}" g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64
configure_and_build "$ROOT/build"
dir="$ROOT/build-win64"
cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" \
    -DSKARVEL_GTEST_SOURCE=/usr/src/googletest -DSKARVEL_BUILD_BENCH=OFF -DSKARVEL_BUILD_VIDEO=OFF \
    -DSKARVEL_NATIVE_BUILD_DIR="$ROOT/build" >/dev/null
# Only what the module's tests need: the 32-bit stage covers the rest.
cmake --build "$dir" -j "$JOBS" --target skarvel_auf2 skarvel-auf2-host skarvel_auf2_tests
cd "$dir"
ctest --output-on-failure -j "$JOBS" -R '^auf2' -L '^windows-wine64$'
