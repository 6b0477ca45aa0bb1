#!/usr/bin/env bash
# Builds the benchmark client once and archives it with each method of the benchmark.
# Everything goes under build/bench/ (never into git). Re-running reuses what exists.
#
#   bench/make-archives.sh [SCALE]      (SCALE 1.0 ≈ 560 MB of files)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${BENCH_DIR:-$top/build/bench}
scale=${1:-1.0}
mkdir -p "$out"

if [ ! -f "$out/client/.complete" ]; then
  rm -rf "$out/client"
  python3 "$top/bench/make-client.py" "$out/client" "$scale"
  touch "$out/client/.complete"
fi

# method name for 7zz, archive file
for pair in Copy:stored Deflate:deflate Deflate64:deflate64 XZ:xz; do
  method=${pair%%:*}
  name=${pair##*:}
  zip="$out/$name.zip"
  [ -f "$zip" ] && continue
  echo "archiving $name" >&2
  (cd "$out/client" && 7zz a -bd -bso0 -tzip -mm="$method" -mmt=2 "$zip.tmp" Marrowkeeper.exe Data Saved)
  mv "$zip.tmp" "$zip"
done
# Zstandard: no archiver here writes it into a ZIP, so it is assembled file by file.
if [ ! -f "$out/zstd.zip" ]; then
  echo "archiving zstd" >&2
  python3 "$top/bench/zip-zstd.py" "$out/client" "$out/zstd.zip"
fi
ls -l "$out"/*.zip >&2
