#!/usr/bin/env bash
# Starts the dev API server on https://localhost:8443, then the launcher; stops
# the server when the launcher exits. Expects a build in build/ (make build).
# Without a display the launcher runs under Xvfb and screenshots of it are
# saved to build/screenshots/ every few seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bin"
state=$(mktemp -d)

server_pid=""
xvfb_pid=""
cleanup() {
  if [ -n "${app_pid:-}" ]; then kill -TERM "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$state"
}
trap cleanup EXIT INT TERM

"$bin/mk-devserver" --port 8443 "$@" >"$state/out" 2>"$top/build/mk-devserver.log" &
server_pid=$!

# The server's first line says it is listening; give it a few seconds.
for _ in $(seq 1 100); do
  if grep -q '^mk-devserver listening on ' "$state/out" 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "mk-devserver did not start:" >&2
    cat "$top/build/mk-devserver.log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^mk-devserver listening on ' "$state/out"; then
  echo "mk-devserver did not report that it listens" >&2
  exit 1
fi

cat "$state/out"
echo "request log: build/mk-devserver.log"

# The game is installed below LOCALAPPDATA; the dev run keeps it beside the dev state.
export LOCALAPPDATA=${LOCALAPPDATA:-$top/.devstate/localappdata}
mkdir -p "$LOCALAPPDATA"
echo "install folder: $LOCALAPPDATA/Marrowkeeper/Game"

if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display WEBKIT_DISABLE_COMPOSITING_MODE=1
  shots="$top/build/screenshots"
  mkdir -p "$shots"
  echo "no display: the launcher runs under Xvfb on $DISPLAY; screenshots go to build/screenshots/"
  echo "starting the launcher: build/bin/marrowkeeper (Ctrl-C stops both)"
  "$bin/marrowkeeper" &
  app_pid=$!
  n=0
  while kill -0 "$app_pid" 2>/dev/null; do
    sleep 5
    n=$((n + 1))
    import -window root -crop 1280x720+0+0 "$shots/launcher-$(printf '%03d' "$n").png" 2>/dev/null \
      && cp "$shots/launcher-$(printf '%03d' "$n").png" "$shots/latest.png"
  done
  wait "$app_pid" || true
else
  echo "starting the launcher: build/bin/marrowkeeper"
  "$bin/marrowkeeper"
fi
