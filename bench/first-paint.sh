#!/usr/bin/env bash
# Time from starting the launcher to the page's first paint in its window, warm,
# under a virtual display. The paint is seen when the pixel at the window's
# centre takes the page's background colour.
#   bench/first-paint.sh [RUNS]   (default 7, after one warm-up run)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
app="$top/build/bin/marrowkeeper"
runs=${1:-7}
background="#120C0C"

display=:$((150 + RANDOM % 50))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
home=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT
export DISPLAY=$display HOME=$home XDG_DATA_HOME=$home/data \
  XDG_CACHE_HOME=$home/cache LOCALAPPDATA=$home/local
sleep 1

now_ms() { date +%s%3N; }

one_run() {
  local start pid colour
  start=$(now_ms)
  "$app" >/dev/null 2>&1 &
  pid=$!
  while :; do
    colour=$(import -window root -crop 1x1+640+360 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1 || true)
    [ "$colour" = "$background" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then echo "launcher ended early" >&2; return 1; fi
  done
  echo $(($(now_ms) - start))
  # Close it the way a player would: the page's close button, top right.
  xdotool mousemove 1255 18 click 1
  wait "$pid"
  # Let the screen clear before the next run.
  xdotool mousemove 0 0
  sleep 0.5
}

one_run >/dev/null  # warm-up: caches, fonts, shader setup
times=()
for _ in $(seq 1 "$runs"); do times+=("$(one_run)"); done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "first paint (ms) over $runs warm runs: min $(echo "$sorted" | head -1), median $median, max $(echo "$sorted" | tail -1)"
