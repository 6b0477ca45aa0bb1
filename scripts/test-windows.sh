#!/usr/bin/env bash
# Builds the Windows program (the windows preset: mk-invoke.exe, the layers and the
# Windows tests) with mingw-w64 and runs its tests under wine, headless, in a wine
# prefix inside the build folder; then the native build's black-box cases that drive
# mk-invoke.exe under wine against the dev server (ctest label wine).
#   scripts/test-windows.sh [--build-only]
# JOBS caps the build's parallel jobs; TEST_TIMEOUT is ctest's per-test limit.
# The native debug tree must be built first (make build): its mk-assetgen embeds the
# page, its dev server and test programs drive the wine cases.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-windows
jobs=${JOBS:-2}
timeout=${TEST_TIMEOUT:-300}

prefix=$("$top/scripts/build-windows-deps.sh" | tail -n 1)

# An older layout of this folder was configured from another source folder.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$top" "$build/CMakeCache.txt"; then
  echo "build-windows was configured from elsewhere; configuring it anew"
  find "$build" -mindepth 1 -maxdepth 1 ! -name wineprefix -exec rm -rf {} +
fi
cmake --preset windows -DMK_WINDOWS_DEPS_PREFIX="$prefix" >/dev/null
cmake --build --preset windows -j "$jobs"
[ "${1:-}" = --build-only ] && exit 0

# wine must never reach for a display or the user's own prefix, and keeps quiet.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# wine turns every Windows path and argument into the locale's character set: without a
# UTF-8 one (a fresh system names no locale) a test folder named with a non-ASCII letter
# cannot even be made. The tests' outcome must not depend on the runner's locale.
export LC_ALL=C.UTF-8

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

# No preset here to carry it: a run that finds no test fails all the same.
ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout "$timeout" -j "$jobs"
stop_server

# The native build's cases with mk-invoke.exe under wine (their own prefix, build/wineprefix).
cmake --build --preset debug -j "$jobs" --target mk_wine_tests_all
ctest --preset debug -L '^wine$' -j "$jobs" --timeout "$timeout"
