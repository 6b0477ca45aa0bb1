#!/usr/bin/env bash
# Builds the libFuzzer targets of the updater's parsers with clang and runs each in turn:
# the version parser and order, the release manifest, and the minisign signature and
# public-key parsers (with verification of whatever parses).
# Usage: scripts/fuzz-updater.sh [SECONDS [TARGET...]]   (300 s each; targets: version manifest signature)
# Corpora grow in build-fuzz/updater_<target>-corpus; findings land in build-fuzz/.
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
targets=${*:-version manifest signature}
out="$top/build-fuzz"
mkdir -p "$out"
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -g -O1
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$top/src")
updater="$top/src/updater"
clang++-16 "${flags[@]}" "$updater/version.cpp" "$top/tests/fuzz/updater_version_fuzz.cpp" \
  -o "$out/updater_version_fuzz"
clang++-16 "${flags[@]}" "$updater/version.cpp" "$updater/manifest.cpp" "$updater/check.cpp" \
  "$top/tests/fuzz/updater_manifest_fuzz.cpp" -o "$out/updater_manifest_fuzz"
clang++-16 "${flags[@]}" "$updater/minisign.cpp" "$top/tests/fuzz/updater_signature_fuzz.cpp" \
  -lsodium -o "$out/updater_signature_fuzz"

# Signature seeds are made now, with a throwaway key: a prehashed and a legacy signature,
# and the public key itself.
seeds_sig="$out/updater_signature-seeds"
if [ ! -s "$seeds_sig/key.pub" ]; then
  rm -rf "$seeds_sig"
  mkdir -p "$seeds_sig"
  (cd "$seeds_sig"
   minisign -G -W -p key.pub -s key.key >/dev/null
   printf 'release' > data
   minisign -S -s key.key -m data -x prehashed.minisig -t 'release 1.0.4' >/dev/null
   minisign -S -l -s key.key -m data -x legacy.minisig >/dev/null
   rm -f key.key data)
fi

cd "$out"
for target in $targets; do
  case $target in
    version|manifest) seeds="$top/tests/fuzz/updater-seeds/$target" ;;
    signature) seeds="$seeds_sig" ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  mkdir -p "updater_$target-corpus"
  "./updater_${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 \
    -timeout=10 "updater_$target-corpus" "$seeds"
done
