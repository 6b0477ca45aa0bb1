#!/usr/bin/env bash
# Extraction of the benchmark archives by the Windows program under wine against the
# Linux program, both release builds, same archive, same dev server: the ratio shows
# what the Windows code path (and wine) costs. Not a test; see docs/benchmarks.md.
#
#   bench/extract-wine.sh [RUNS] [ARCHIVE...]   (default 3 runs of deflate and zstd)
# Needs bench/make-archives.sh's archives and the dev state (make deps).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
shift || true
bench=${BENCH_DIR:-$top/build/bench}
archives=("$@")
[ ${#archives[@]} -gt 0 ] || archives=("$bench/deflate.zip" "$bench/zstd.zip")
jobs=${JOBS:-2}

pubkey=$(base64 -w0 "$top/.devstate/updater.pub")
cmake --preset release -DMK_UPDATER_PUBKEY="$pubkey" -DMK_EXTRA_CA_FILE="$top/.devstate/ca.crt" >/dev/null
cmake --build --preset release -j "$jobs" --target mk-invoke mk-devserver >/dev/null
prefix=$("$top/scripts/build-windows-deps.sh" | tail -n 1)
cmake --preset windows-release -DMK_WINDOWS_DEPS_PREFIX="$prefix" -DMK_UPDATER_PUBKEY="$pubkey" \
  -DMK_EXTRA_CA_FILE="$top/.devstate/ca.crt" >/dev/null
cmake --build --preset windows-release -j "$jobs" --target mk-invoke >/dev/null
linux=$top/build-release/bin/mk-invoke
windows=$top/build-windows-release/bin/mk-invoke.exe

work=$(mktemp -d /tmp/mk-bench-wine-XXXXXX)
port=18543
"$top/build-release/bin/mk-devserver" --port $port --game-version 1.0.3 >"$work/server.log" 2>&1 &
server=$!
export WINEPREFIX=$top/build-windows/wineprefix WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  kill $server 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work" "$windows_local"
}
trap cleanup EXIT
[ -f "$WINEPREFIX/system.reg" ] || { mkdir -p "$WINEPREFIX"; wineboot -i >/dev/null 2>&1; wineserver -w; }
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1
sleep 1
token=$(curl -s --cacert "$top/.devstate/ca.crt" "https://localhost:$port/api/auth/sign-in/email" \
  -H 'content-type: application/json' \
  -d '{"email":"demo@marrowkeeper.test","password":"marrow-demo-1"}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
call="{\"token\":\"$token\"}"
# Each program's LOCALAPPDATA on the same disk; the Windows one on the prefix's drive C:,
# where a Windows user's is (wine's drive Z:, the Unix root, costs several times more
# per file made).
linux_local=$work/local
windows_local=$WINEPREFIX/drive_c/mk-bench-local
windows_local_name='C:\mk-bench-local'

# One timed extraction: the archive linked into place (extraction removes it), the
# install folder emptied first.
timed() {
  local which=$1 zip=$2 started ended game
  if [ "$which" = linux ]; then game=$linux_local/Marrowkeeper/Game; else game=$windows_local/Marrowkeeper/Game; fi
  rm -rf "$game"
  mkdir -p "$game"
  ln "$zip" "$game/Marrowkeeper.zip"
  sync
  started=$(date +%s.%N)
  if [ "$which" = linux ]; then
    LOCALAPPDATA=$linux_local "$linux" --api-origin "https://localhost:$port" extract_game "$call" >"$work/out"
  else
    wine "$windows" --env "LOCALAPPDATA=$windows_local_name" --api-origin "https://localhost:$port" \
      extract_game "$call" >"$work/out"
  fi
  ended=$(date +%s.%N)
  tail -n 1 "$work/out" | grep -qx 'ok null' || { echo "extraction failed:" >&2; cat "$work/out" >&2; exit 1; }
  awk "BEGIN { print $ended - $started }"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# What starting a program costs under wine, for reading the figures below.
started=$(date +%s.%N)
wine "$windows" saved_dir_exists '{}' >/dev/null
echo "wine start and one call: $(awk "BEGIN { print $(date +%s.%N) - $started }") s"
for zip in "${archives[@]}"; do
  size=$(du -sm "$zip" | cut -f1)
  linux_times=() windows_times=()
  for ((i = 0; i < runs; i++)); do  # alternated, so that both see the same machine
    linux_times+=("$(timed linux "$zip")")
    windows_times+=("$(timed windows "$zip")")
  done
  l=$(printf '%s\n' "${linux_times[@]}" | median)
  w=$(printf '%s\n' "${windows_times[@]}" | median)
  printf '%s (%s MB): Linux %.2f s, Windows under wine %.2f s (median of %d), ratio %.2f\n' \
    "$(basename "$zip")" "$size" "$l" "$w" "$runs" "$(awk "BEGIN { print $w / $l }")"
done
