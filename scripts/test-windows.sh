#!/usr/bin/env bash
# Builds the Windows platform layer and its tests with mingw-w64 and runs them
# under wine, headless, in a wine prefix inside the build folder.
#   scripts/test-windows.sh [build folder]   (default: build-windows)
# JOBS caps the build's parallel jobs; TEST_TIMEOUT is ctest's per-test limit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-windows}")
jobs=${JOBS:-2}
timeout=${TEST_TIMEOUT:-120}

configure=()
if [ ! -f "$build/CMakeCache.txt" ]; then
  configure=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
    -DCMAKE_BUILD_TYPE=Debug)
  if command -v ccache >/dev/null; then configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
fi
cmake -S "$top/tests/windows" -B "$build" "${configure[@]}"
cmake --build "$build" -j "$jobs"

# wine must never reach for a display or the user's own prefix, and keeps quiet.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

# The server is started (and the prefix made) before ctest: wine programs that
# start their own server wait out its linger time, and a missing prefix is made
# on the first run with a dialog-free wineboot.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
stop_server() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_server EXIT
wineserver -p >/dev/null 2>&1 || true  # one may already be running
wine cmd /c exit >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure --timeout "$timeout" -j "$jobs"
