#!/usr/bin/env bash
# The Windows build, cross-compiled on Linux with mingw-w64 and proved under
# Wine: builds the Windows programs and the shared tests, and runs the tests.
# Usage: scripts/windows.sh [build-dir]   (default build-windows)
# Wine runs only in a prefix under the build folder, with its mount manager off,
# so no COM port reaches a /dev/ttyS* device (scripts/wine-run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh windows

build=$(realpath -m "${1:-build-windows}")
export WINEPREFIX=$build/wine
export WINEDLLOVERRIDES="mountmgr.sys=d;mscoree=d;mshtml=d"
export WINEDEBUG=-all
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=/work CCACHE_NOHASHDIR=1 CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# The prefix's server stays up for the run (one program after another then
# starts in a tenth of a second) and goes with it.
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDZ_WERROR=ON -DDZ_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# The prefix and its server start once, before tests run side by side.
scripts/wine-run.sh "$WINEPREFIX" cmd /c exit
echo "== shared tests under Wine"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
