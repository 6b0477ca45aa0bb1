#!/usr/bin/env bash
# Cross-builds 7-Zip's standalone console program (7zz.exe) for Windows x86-64 from
# Debian's own 7zip source package, with Debian's patches, as a peer for the Windows
# extraction benchmark under wine (bench/extract-wine.sh). Prints the .exe's path on
# its last line.
#
#   bench/build-7zip-windows.sh
#
# The result is cached outside the clone: its folder is named by the pinned version and
# a hash of that version, the toolchain packages' versions and this script, so a second
# run only prints the path. MK_BENCH_CACHE moves the cache
# (default ~/.cache/marrowkeeper/bench). The source package is pinned in
# bench/7zip-source.toml and fetched as the Windows libraries' are.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${MK_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marrowkeeper/bench}
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}

pins=$top/bench/7zip-source.toml
pinned=7zip=$(python3 -c 'import sys, tomllib; print(tomllib.load(open(sys.argv[1], "rb"))["sources"]["7zip"])' "$pins")
toolchain=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64)

version=${pinned#*=}
upstream=${version%-*}
key=$({
  echo "$pinned"
  dpkg-query -W -f='${Package}=${Version}\n' "${toolchain[@]}"
  cat "$0"
} | sha256sum | cut -c1-16)
out=$cache/7zip-$upstream-$key
exe=$out/7zz.exe

if [ -f "$exe" ]; then
  echo "$exe"
  exit 0
fi

log() { printf '[7zip-windows] %s\n' "$*" >&2; }
started=$(date +%s)
mkdir -p "$cache"
work=$(mktemp -d "$cache/.work-XXXXXX")
trap 'rm -rf "$work"' EXIT

source=$("$top/scripts/fetch-debian-sources.sh" "$pins" | awk '{print $3}')/source
# Unpacking applies Debian's patches (debian/patches/series).
dpkg-source --no-check -x "$source/7zip_${version#*:}.dsc" "$work/7zip" >/dev/null

# The build Debian's rules run for the Linux 7zz (bundle Alone2, RAR code removed from
# the dfsg source), in 7-Zip's own MinGW mode: its -O2 and warnings, -static so that wine
# needs no MinGW runtime DLLs, the version resource from windres. MSYSTEM makes the
# makefile use rm/mkdir rather than del/mkdir of cmd.exe. No assembler: the x86 .asm
# files (CRC, AES, SHA, LZ match finder) need asmc or jwasm, which Debian does not
# package, so the C versions are used, as in Debian's Linux build.
log "building 7zz.exe ($($host-gcc-posix -dumpversion), $jobs jobs)"
make -C "$work/7zip/CPP/7zip/Bundles/Alone2" -f ../../cmpl_gcc.mak -j "$jobs" \
  IS_MINGW=1 MSYSTEM=1 DISABLE_RAR=1 O=_o \
  CC=$host-gcc-posix CXX=$host-g++-posix RC=$host-windres >"$work/build.log" 2>&1 || {
  tail -n 30 "$work/build.log" >&2
  exit 1
}
built=$work/7zip/CPP/7zip/Bundles/Alone2/_o/7zz.exe
# 7-Zip's own build strips (-s; Debian's patch leaves that to its packaging).
$host-strip "$built"

# Static means only Windows' own DLLs are imported.
imports=$($host-objdump -p "$built" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
if grep -Ev '^(kernel32|user32|advapi32|oleaut32|ole32|shell32|gdi32|comctl32|comdlg32|msvcrt|api-ms-win-.*)\.dll$' <<<"$imports"; then
  echo "build-7zip-windows: 7zz.exe imports the DLLs above, which wine may not have" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out.tmp"
cp "$built" "$out.tmp/7zz.exe"
mv "$out.tmp" "$out"
log "done in $(($(date +%s) - started)) s"
echo "$exe"
