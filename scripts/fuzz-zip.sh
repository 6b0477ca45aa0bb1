#!/usr/bin/env bash
# Builds the Deflate/Deflate64 decoder's libFuzzer target with clang and runs it.
# Usage: scripts/fuzz-zip.sh [seconds]   (default 300)
# The corpus grows in build-fuzz/inflate-corpus; findings land in build-fuzz/.
set -euo pipefail
# clang with libFuzzer is only needed here, so it is installed on first use.
if ! command -v clang++ >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
fi
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
out="$top/build-fuzz"
mkdir -p "$out/inflate-corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/src" "$top/src/game_manager/zip/inflate.cpp" "$top/tests/fuzz/inflate_fuzz.cpp" \
  -o "$out/inflate_fuzz"
cd "$out"
./inflate_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=512 -timeout=10 \
  inflate-corpus "$top/tests/fuzz/inflate-seeds"
