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
# (default ~/.cache/marrowkeeper/bench). Sources come through a sources list of this
# script's own (the machine's mirrors and suites as deb-src); the machine's apt setup is
# never changed.
set -euo pipefail
cache=${MK_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marrowkeeper/bench}
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}

# Pinned so that the Windows peer is the same 7-Zip as the Linux one (Debian 12's 7zz,
# which despite the "22.01" is upstream 26.02, as the "really" says).
pinned=7zip=22.01+really26.02+dfsg-0+deb12u1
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

apt_dir=$work/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/parts/debian.sources"
fi
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/parts/debian.list"
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  -o APT::Sandbox::User=root -qq)
log "reading the source indexes"
apt-get "${apt_opts[@]}" update >&2
if ! (cd "$work" && apt-get "${apt_opts[@]}" source --download-only --only-source "$pinned" >&2); then
  echo "build-7zip-windows: 7zip $version is not on the mirror; it offers:" >&2
  apt-cache "${apt_opts[@]}" showsrc 7zip | sed -n 's/^Version: /  /p' >&2
  echo "pin one of those in $0" >&2
  exit 1
fi
# Unpacking applies Debian's patches (debian/patches/series).
dpkg-source --no-check -x "$work/7zip_$version.dsc" "$work/7zip" >/dev/null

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
