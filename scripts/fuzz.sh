#!/usr/bin/env bash
# Builds the libFuzzer targets of the archive code with clang and runs each in turn:
# the Deflate/Deflate64 decoder on raw streams (Deflate also against zlib), and the ZIP
# reader on whole archives.
# Usage: scripts/fuzz-zip.sh [SECONDS [TARGET...]]   (300 s each; targets: inflate zip_reader)
# Corpora grow in build-fuzz/<target>-corpus; findings land in build-fuzz/.
set -euo pipefail
# clang 16 reads GCC 12's <expected> (with its concepts level raised, as for clang-tidy);
# it and libFuzzer are only needed here, so they are installed on first use.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if ! installed clang-16 || ! installed libclang-rt-16-dev; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    clang-16 libclang-rt-16-dev >/dev/null
fi
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift $(( $# > 0 ? 1 : 0 ))
targets=${*:-inflate zip_reader}
out="$top/build-fuzz"
mkdir -p "$out/inflate-corpus" "$out/zip_reader-corpus"
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -g -O1
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$top/src")
zip="$top/src/game_manager/zip"
clang++-16 "${flags[@]}" "$zip/inflate.cpp" "$top/tests/fuzz/inflate_fuzz.cpp" -lz \
  -o "$out/inflate_fuzz"
clang++-16 "${flags[@]}" "$zip/reader.cpp" "$zip/names.cpp" "$zip/decoders.cpp" "$zip/inflate.cpp" \
  "$top/src/platform/utf8.cpp" "$top/src/platform/file_handles.cpp" \
  "$top/src/platform/posix/fs.cpp" "$top/tests/fuzz/zip_reader_fuzz.cpp" \
  -lbz2 -llzma -lzstd -ldeflate -o "$out/zip_reader_fuzz"
cd "$out"
for target in $targets; do
  case $target in
    inflate) seeds="$top/tests/fuzz/inflate-seeds" ;;
    # the third-party archives of the conformance test (read recursively)
    zip_reader) seeds="$top/tests/data/zip-corpus" ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  "./${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 -timeout=10 \
    "$target-corpus" "$seeds"
done
