#!/usr/bin/env bash
# Builds the libFuzzer targets through the `fuzz` CMake preset (clang 16, installed
# by `make deps`) and runs each in turn for the given time:
#   inflate     the Deflate/Deflate64 decoder on raw streams (Deflate also against zlib)
#   zip_reader  the ZIP reader on whole archives
#   manifest    the game manifest parser on response bodies
#   updater_version, updater_manifest, updater_signature
#               the updater's version order, release manifest, and minisign
#               signature and public-key parsers (verifying whatever parses)
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]   (300 s each; default: every target)
# Corpora grow in build-fuzz/<target>-corpus; findings land in build-fuzz/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift $(( $# > 0 ? 1 : 0 ))
targets=${*:-inflate zip_reader manifest updater_version updater_manifest updater_signature}
jobs=${JOBS:-2}

cd "$top"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target $(printf '%s_fuzz ' $targets)

out="$top/build-fuzz"
cd "$out"
for target in $targets; do
  case $target in
    inflate) seeds="$top/tests/fuzz/inflate-seeds" ;;
    # the third-party archives of the conformance test (read recursively)
    zip_reader) seeds="$top/tests/data/zip-corpus" ;;
    manifest) seeds="$top/tests/fuzz/manifest-seeds" ;;
    updater_version) seeds="$top/tests/fuzz/updater-seeds/version" ;;
    updater_manifest) seeds="$top/tests/fuzz/updater-seeds/manifest" ;;
    updater_signature)
      # made now with a throwaway key: a prehashed and a legacy signature, and the key
      seeds="$out/updater_signature-seeds"
      if [ ! -s "$seeds/key.pub" ]; then
        rm -rf "$seeds"
        mkdir -p "$seeds"
        (cd "$seeds"
         minisign -G -W -p key.pub -s key.key >/dev/null
         printf 'release' > data
         minisign -S -s key.key -m data -x prehashed.minisig -t 'release 1.0.4' >/dev/null
         minisign -S -l -s key.key -m data -x legacy.minisig >/dev/null
         rm -f key.key data)
      fi ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  mkdir -p "$target-corpus"
  "./bin/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 \
    -timeout=10 "$target-corpus" "$seeds"
done
