#!/usr/bin/env bash
# Extraction of the benchmark archives by the Windows program under wine against the
# Linux program, both release builds, same archive, same dev server: the ratio shows
# what the Windows code path (and wine) costs. 7-Zip's Windows program (7zz.exe, built
# by bench/build-7zip-windows.sh) extracts the same archives on the same drive under the
# same wine, as a peer that pays the same wine costs. Not a test; see docs/benchmarks.md.
#
#   bench/extract-wine.sh [--only-7zip] [RUNS] [ARCHIVE...]
#                                 (default 3 runs of deflate and zstd)
# --only-7zip times 7-Zip alone: no build of ours, no dev server.
# Needs bench/make-archives.sh's archives and, without --only-7zip, the dev state
# (make deps).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
only_7zip=
if [ "${1:-}" = --only-7zip ]; then
  only_7zip=1
  shift
fi
runs=${1:-3}
shift || true
bench=${BENCH_DIR:-$top/build/bench}
archives=("$@")
[ ${#archives[@]} -gt 0 ] || archives=("$bench/deflate.zip" "$bench/zstd.zip")
jobs=${JOBS:-2}
for zip in "${archives[@]}"; do
  [ -f "$zip" ] || { echo "extract-wine: no $zip (bench/make-archives.sh makes it)" >&2; exit 1; }
done

sevenzip=$(JOBS=$jobs "$top/bench/build-7zip-windows.sh" | tail -n 1)
export WINEPREFIX=$top/build-windows/wineprefix WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d /tmp/mk-bench-wine-XXXXXX)
# Each program's LOCALAPPDATA on the same disk; the Windows one on the prefix's drive C:,
# where a Windows user's is (wine's drive Z:, the Unix root, costs several times more
# per file made). 7-Zip's archive and output folder are on drive C: too.
linux_local=$work/local
windows_local=$WINEPREFIX/drive_c/mk-bench-local
windows_local_name='C:\mk-bench-local'
sevenzip_dir=$WINEPREFIX/drive_c/mk-bench-7zip
sevenzip_dir_name='C:\mk-bench-7zip'
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work" "$windows_local" "$sevenzip_dir"
}
trap cleanup EXIT
[ -f "$WINEPREFIX/system.reg" ] || { mkdir -p "$WINEPREFIX"; wineboot -i >/dev/null 2>&1; wineserver -w; }
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1

if [ -z "$only_7zip" ]; then
  pubkey=$(base64 -w0 "$top/.devstate/updater.pub")
  cmake --preset release -DMK_UPDATER_PUBKEY="$pubkey" -DMK_EXTRA_CA_FILE="$top/.devstate/ca.crt" >/dev/null
  cmake --build --preset release -j "$jobs" --target mk-invoke mk-devserver >/dev/null
  prefix=$("$top/scripts/build-windows-deps.sh" | tail -n 1)
  cmake --preset windows-release -DMK_WINDOWS_DEPS_PREFIX="$prefix" -DMK_UPDATER_PUBKEY="$pubkey" \
    -DMK_EXTRA_CA_FILE="$top/.devstate/ca.crt" >/dev/null
  cmake --build --preset windows-release -j "$jobs" --target mk-invoke >/dev/null
  linux=$top/build-release/bin/mk-invoke
  windows=$top/build-windows-release/bin/mk-invoke.exe

  port=18543
  "$top/build-release/bin/mk-devserver" --port $port --game-version 1.0.3 >"$work/server.log" 2>&1 &
  server=$!
  sleep 1
  token=$(curl -s --cacert "$top/.devstate/ca.crt" "https://localhost:$port/api/auth/sign-in/email" \
    -H 'content-type: application/json' \
    -d '{"email":"demo@marrowkeeper.test","password":"marrow-demo-1"}' |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
  call="{\"token\":\"$token\"}"
fi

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
# The same for 7-Zip: the archive linked beside an emptied output folder on drive C:,
# both named by their Windows paths. Prints "failed" if 7-Zip cannot extract it (its
# messages are kept for the report).
timed_7zip() {
  local zip=$1 started ended
  rm -rf "$sevenzip_dir"
  mkdir -p "$sevenzip_dir/Game"
  ln "$zip" "$sevenzip_dir/Marrowkeeper.zip"
  sync
  started=$(date +%s.%N)
  if ! wine "$sevenzip" x -y -bd "-o$sevenzip_dir_name\Game" "$sevenzip_dir_name\Marrowkeeper.zip" \
    >"$work/out-7zip" 2>&1; then
    echo failed
    return
  fi
  ended=$(date +%s.%N)
  awk "BEGIN { print $ended - $started }"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# What starting a program costs under wine, for reading the figures below.
if [ -z "$only_7zip" ]; then
  started=$(date +%s.%N)
  wine "$windows" saved_dir_exists '{}' >/dev/null
  echo "wine start and one call: $(awk "BEGIN { print $(date +%s.%N) - $started }") s"
fi
started=$(date +%s.%N)
wine "$sevenzip" >/dev/null
echo "wine start of 7-Zip (its usage text): $(awk "BEGIN { print $(date +%s.%N) - $started }") s"
sevenzip_version=$(wine "$sevenzip" | tr -d '\r' | sed -n 's/^7-Zip \(([a-z]) \)\?\([0-9.]*\).*/\2/p' | head -n 1)
for zip in "${archives[@]}"; do
  size=$(du -sm "$zip" | cut -f1)
  linux_times=() windows_times=() sevenzip_times=()
  for ((i = 0; i < runs; i++)); do  # alternated, so that all see the same machine
    if [ -z "$only_7zip" ]; then
      linux_times+=("$(timed linux "$zip")")
      windows_times+=("$(timed windows "$zip")")
    fi
    sevenzip_times+=("$(timed_7zip "$zip")")
  done
  if [ -z "$only_7zip" ]; then
    l=$(printf '%s\n' "${linux_times[@]}" | median)
    w=$(printf '%s\n' "${windows_times[@]}" | median)
    printf '%s (%s MB): Linux %.2f s, Windows under wine %.2f s (median of %d), ratio %.2f\n' \
      "$(basename "$zip")" "$size" "$l" "$w" "$runs" "$(awk "BEGIN { print $w / $l }")"
  else
    printf '%s (%s MB):\n' "$(basename "$zip")" "$size"
  fi
  if printf '%s\n' "${sevenzip_times[@]}" | grep -qx failed; then
    printf '  7-Zip %s under wine: cannot extract it:\n' "$sevenzip_version"
    tr -d '\r' <"$work/out-7zip" | { grep -m 1 ERROR; grep 'Errors:'; } | sed 's/^/    /' || true
    continue
  fi
  z=$(printf '%s\n' "${sevenzip_times[@]}" | median)
  if [ -z "$only_7zip" ]; then
    printf '  7-Zip %s under wine %.2f s (median of %d), ours/7-Zip under wine %.2f\n' \
      "$sevenzip_version" "$z" "$runs" "$(awk "BEGIN { print $w / $z }")"
  else
    printf '  7-Zip %s under wine %.2f s (median of %d)\n' "$sevenzip_version" "$z" "$runs"
  fi
done
