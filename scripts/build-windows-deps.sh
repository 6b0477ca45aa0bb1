#!/usr/bin/env bash
# Cross-builds the libraries the Windows program links (HTTPS client, decoders,
# signatures) for x86_64-w64-mingw32 from Debian's own source packages, static,
# into a prefix outside the clone, and prints that prefix's path on its last line.
#
#   scripts/build-windows-deps.sh [--print-prefix]
#
# The source packages and the toolchain are named in packaging/windows-deps.toml.
# The prefix is cached: its name is a hash of that file, the toolchain packages'
# versions and this script, so a second run only prints it.
# MK_WINDOWS_DEPS_CACHE moves the cache (default ~/.cache/marrowkeeper/windows-deps).
# The sources are fetched by scripts/fetch-debian-sources.sh into a cache shared with
# the third-party notices, through a sources list of its own; the machine's apt setup
# is never changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${MK_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marrowkeeper/windows-deps}
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}

pins=$top/packaging/windows-deps.toml
toolchain_words=$(python3 -c 'import sys, tomllib; print(*tomllib.load(open(sys.argv[1], "rb"))["toolchain"])' "$pins")
read -ra toolchain <<<"$toolchain_words"

key=$({
  cat "$pins"
  dpkg-query -W -f='${Package}=${Version}\n' "${toolchain[@]}"
  cat "$0"
} | sha256sum | cut -c1-16)
prefix=$cache/$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
[ "${1:-}" = --print-prefix ] && { echo "$prefix"; exit 0; }

log() { printf '[windows-deps] %s\n' "$*" >&2; }
started=$(date +%s)
work=$(mktemp -d "$cache/.work-XXXXXX" 2>/dev/null || { mkdir -p "$cache" && mktemp -d "$cache/.work-XXXXXX"; })
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib/pkgconfig"

# --- sources ---------------------------------------------------------------
fetched=$("$top/scripts/fetch-debian-sources.sh" "$pins")
mkdir -p "$work/src"
while read -r name version folder; do
  dpkg-source --no-check -x "$folder/source/${name}_${version#*:}.dsc" "$work/src/$name" >/dev/null
done <<<"$fetched"

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_CROSSCOMPILING_EMULATOR=)
configure_cross=(--host=$host --prefix="$stage" --enable-static --disable-shared)
timed() {
  local t=$(date +%s)
  "$@"
  log "$1: $(($(date +%s) - t)) s"
}

# --- zlib: Debian ships it for mingw ---------------------------------------
zlib() {
  cp /usr/$host/include/zlib.h /usr/$host/include/zconf.h "$stage/include/"
  cp /usr/$host/lib/libz.a "$stage/lib/"
  cat >"$stage/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib
Name: zlib
Description: zlib compression library
Version: $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' /usr/$host/include/zlib.h)
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

libsodium() {
  cd "$work/src/libsodium"
  autoreconf -fi >/dev/null 2>&1
  ./configure "${configure_cross[@]}" --disable-ssp >/dev/null
  make -j "$jobs" >/dev/null
  make install >/dev/null
}

zstd() {
  cmake -S "$work/src/libzstd/build/cmake" -B "$work/build-zstd" "${cmake_cross[@]}" \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF >/dev/null
  cmake --build "$work/build-zstd" -j "$jobs" >/dev/null
  cmake --install "$work/build-zstd" >/dev/null
}

xz_utils() {
  cd "$work/src/xz-utils"
  [ -x configure ] || autoreconf -fi >/dev/null 2>&1
  ./configure "${configure_cross[@]}" --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-scripts --disable-doc --disable-nls --disable-lzma-links >/dev/null
  make -j "$jobs" -C src/liblzma >/dev/null
  make -C src/liblzma install >/dev/null
}

bzip2() {
  cd "$work/src/bzip2"
  make -j "$jobs" CC="$CC" AR="$AR" RANLIB="$RANLIB" CFLAGS="-O2 -D_FILE_OFFSET_BITS=64" libbz2.a >/dev/null
  cp bzlib.h "$stage/include/"
  cp libbz2.a "$stage/lib/"
}

brotli() {
  # 1.0.9 always adds DLL targets; only the static libraries are built and installed.
  cmake -S "$work/src/brotli" -B "$work/build-brotli" "${cmake_cross[@]}" \
    -DBROTLI_DISABLE_TESTS=ON >/dev/null
  cmake --build "$work/build-brotli" -j "$jobs" --target brotlicommon-static brotlidec-static >/dev/null
  cp -r "$work/src/brotli/c/include/brotli" "$stage/include/"
  cp "$work/build-brotli/libbrotlicommon-static.a" "$stage/lib/libbrotlicommon.a"
  cp "$work/build-brotli/libbrotlidec-static.a" "$stage/lib/libbrotlidec.a"
  cat >"$stage/lib/pkgconfig/libbrotlidec.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib
Name: libbrotlidec
Description: Brotli decoder library
Version: 1.0.9
Libs: -L\${libdir} -lbrotlidec -lbrotlicommon
Cflags: -I\${includedir}
EOF
}

libdeflate() {
  cd "$work/src/libdeflate"
  make -j "$jobs" CC="$CC" AR="$AR" libdeflatestatic.lib >/dev/null
  cp libdeflate.h "$stage/include/"
  cp libdeflatestatic.lib "$stage/lib/libdeflate.a"
  cat >"$stage/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib
Name: libdeflate
Description: DEFLATE, zlib and gzip (de)compression
Version: 1.14
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
EOF
}

curl() {
  cd "$work/src/curl"
  # Debian's last two patches rename the library for its GnuTLS and NSS flavours.
  for patch in $(tac debian/patches/series | grep -E '^(90_gnutls|99_nss)'); do
    patch -R -p1 <"debian/patches/$patch" >/dev/null
  done
  autoreconf -fi >/dev/null 2>&1
  PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH= \
    CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" \
    ./configure "${configure_cross[@]}" --with-schannel --without-openssl --enable-sspi \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
    --disable-manual --disable-pthreads --without-ca-bundle --without-ca-path --without-libpsl \
    --without-libidn2 --without-librtmp --without-libssh2 --without-nghttp2 --with-zlib \
    --with-brotli="$stage" --with-zstd="$stage" >/dev/null
  make -j "$jobs" -C lib >/dev/null
  make -C lib install >/dev/null
  make -C include install >/dev/null
  make install-pkgconfigDATA >/dev/null
}

log "building into $prefix (toolchain: $($CC -dumpversion), $jobs jobs)"
timed zlib
timed libsodium
timed zstd
timed xz_utils
timed bzip2
timed brotli
timed libdeflate
timed curl

# The pkg-config files name the staging folder; they must name the prefix.
grep -rl "$stage" "$stage/lib/pkgconfig" | xargs -r sed -i "s|$stage|$prefix|g"
rm -rf "$stage/share" "$stage/bin" "$stage/lib"/*.la
mv "$stage" "$prefix"
touch "$prefix/.complete"
log "done in $(($(date +%s) - started)) s"
echo "$prefix"
