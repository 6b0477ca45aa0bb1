#!/usr/bin/env bash
# Installs what the project needs from Debian's and npm's registries. Idempotent:
# apt-get runs only when a package is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache clang-format clang-tidy
  # checks: clang-tidy 16 (`make tidy`), clang 16 and libFuzzer (`make fuzz`); the
  # default clang 14 cannot read GCC 12's <expected>
  clang-tidy-16 clang-16 libclang-rt-16-dev
  # native libraries
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev zlib1g-dev libbz2-dev liblzma-dev
  libzstd-dev libdeflate-dev libbrotli-dev libsodium-dev libcpp-httplib-dev
  # the window: WebKitGTK, and what runs it under a virtual display
  libwebkit2gtk-4.1-dev glib-networking libgl1-mesa-dri xvfb webkit2gtk-driver xdotool imagemagick
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the Windows side: cross compiler, and wine to run its programs
  g++-mingw-w64-x86-64-posix wine wine64
  # peers and tools used by tests
  openssl curl unzip 7zip libarchive-tools minisign
  # benchmarks: the HTTPS server the download is timed against, and the Zstandard
  # compressor that makes the benchmark's Zstandard archive
  nginx-light zstd
  # names of graphics adapters on Linux (/usr/share/misc/pci.ids)
  pci.ids
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f "$top/web/package-lock.json" ]; then
  if [ ! -d "$top/web/node_modules" ] || [ "$top/web/package-lock.json" -nt "$top/web/node_modules/.package-lock.json" ]; then
    (cd "$top/web" && npm ci --no-audit --no-fund)
  fi
fi
