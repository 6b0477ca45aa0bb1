#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM ARGS...: runs a Windows program under wine in PREFIX, headless
# and quiet, making the prefix first when it is missing (one maker at a time).
#   wine-run.sh PREFIX --serve   keeps a wineserver for PREFIX until --stop (the tests'
#   wine-run.sh PREFIX --stop    fixture: programs then skip starting and lingering one)
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# wine turns every Windows path and argument into the locale's character set: without a
# UTF-8 one (a fresh system names no locale) a folder named with a non-ASCII letter cannot
# even be made. The tests' outcome must not depend on the runner's locale.
export LC_ALL=C.UTF-8

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "making the wine prefix $WINEPREFIX" >&2
    mkdir -p "$WINEPREFIX"
    wineboot -i >"$WINEPREFIX.boot.log" 2>&1 && wineserver -w ||
      { echo "cannot make the wine prefix; see $WINEPREFIX.boot.log" >&2; exit 1; }
  fi
  exec 9>&-
fi

case ${1:-} in
  --serve)
    # Nothing the server or wine's services start may hold ctest's output open.
    wineserver -p </dev/null >/dev/null 2>&1
    exec wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  --stop)
    wineserver -k 2>/dev/null || true
    exit 0
    ;;
esac
exec wine "$@"
