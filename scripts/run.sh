#!/usr/bin/env bash
# Starts the dev API server on https://localhost:8443, then the launcher; stops
# the server when the launcher exits. Expects a build in build/ (make build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bin"
state=$(mktemp -d)

server_pid=""
cleanup() {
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
echo "starting the launcher: build/bin/marrowkeeper"
"$bin/marrowkeeper"
