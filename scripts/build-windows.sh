#!/usr/bin/env bash
# Cross-builds pelmora.exe, pelmora-convert.exe and their test executables for 64-bit
# Windows into build-win/, with GoogleTest built from Debian's sources by the same toolchain,
# and packs the two programs with a read-me into build-win/packages/pelmora-VERSION-win64.zip.
# Needs the packages of scripts/packages.txt (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="${PELMORA_WIN_BUILD_DIR:-$root/build-win}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
gtest_src=/usr/src/googletest
gtest_prefix="$build/googletest/install"

# GoogleTest once per build folder: the tests' find_package(GTest) then finds it like any
# installed package, so the project's CMake files need nothing special for Windows.
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S "$gtest_src" -B "$build/googletest/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build "$build/googletest/build" --parallel 2 >/dev/null
  cmake --install "$build/googletest/build" >/dev/null
fi

# Tests are listed when ctest runs, not at build time, so the build never starts Wine.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DPELMORA_BUILD_GUI=OFF -DPELMORA_BUILD_TESTS=ON \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$build" --parallel 2 --target pelmora-convert pelmora_core_tests \
  pelmora pelmora_win32_tests pelmora_win32_probe pelmora_windows_readme pelmora_bench_win32_window
# A package of an earlier version must not stand beside the new one.
rm -f "$build"/packages/pelmora-*-win64.zip
(cd "$build" && cpack -G ZIP >/dev/null)
echo "Windows programs: $build/src/win32/pelmora.exe, $build/src/cli/pelmora-convert.exe;" \
  "tests: $build/tests/core/pelmora_core_tests.exe, $build/tests/win32/pelmora_win32_tests.exe"
echo "Windows package: $(ls "$build"/packages/pelmora-*-win64.zip)"
