#!/usr/bin/env bash
# Installs what the project needs from Debian's and npm's registries: `run` what
# `make run` needs, `test` (the default) that and what the tests, checks and
# benchmarks add. Idempotent: apt-get runs only when a package is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# What `make run` needs: build the launcher and the dev API server, run both.
run_packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  # native libraries
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev zlib1g-dev libbz2-dev liblzma-dev
  libzstd-dev libdeflate-dev libbrotli-dev libsodium-dev libcpp-httplib-dev
  # the debug tree builds its tests too, so `make run` and `make test` share one build
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the window: WebKitGTK, and the virtual display and screenshots of a run without a display
  libwebkit2gtk-4.1-dev glib-networking libgl1-mesa-dri xvfb imagemagick
  # the dev server: its demo game is a small Windows program (mingw-w64), its
  # certificates and the dev update key are made with openssl and minisign, and
  # the build packs and signs a test release with zip and minisign, its third-party
  # notices and bill of materials made by scripts/third-party.py (Debian's python3 with
  # its readers of copyright files, SPDX expressions and JSON schemas)
  g++-mingw-w64-x86-64-posix openssl minisign zip python3
  python3-debian python3-license-expression python3-jsonschema
  # the project's own Node.js is fetched by the machine's npm (scripts/install-node.sh),
  # over TLS checked against the system's CAs
  npm ca-certificates
  # names of graphics adapters on Linux (/usr/share/misc/pci.ids)
  pci.ids
)

# What only `make test`, `make check` and the benchmarks add.
test_packages=(
  # checks: clang-format, clang-tidy 16 (`make tidy`), clang 16 and libFuzzer (`make fuzz`);
  # the default clang 14 cannot read GCC 12's <expected>
  clang-format clang-tidy clang-tidy-16 clang-16 libclang-rt-16-dev
  # the real window driven over WebDriver, and X tools the window tests use
  # (xvfb-run needs xauth, which xvfb only recommends)
  webkit2gtk-driver xdotool xauth
  # the page's browser tests: Debian's Chromium, driven by playwright-core from npm
  chromium
  # Windows programs run under wine (the demo game, the Windows build's tests); the
  # Windows build's libraries are cross-built from Debian's source packages
  # (scripts/build-windows-deps.sh): zlib comes built, the rest needs the autotools
  wine wine64 libz-mingw-w64-dev autoconf automake libtool patch
  # the Windows installer (NSIS) and Authenticode signatures
  nsis osslsigncode
  # peers and tools used by tests (curl: the package check's requests, the download
  # benchmark's peer)
  unzip 7zip libarchive-tools curl
  # the Debian package: dependencies computed by dpkg-shlibdeps, checked by lintian; two
  # builds of a release compared by diffoscope when they differ
  dpkg-dev lintian desktop-file-utils diffoscope-minimal
  # benchmarks: the HTTPS server the download is timed against, and the Zstandard
  # compressor that makes the benchmark's Zstandard archive
  nginx-light zstd python3
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

# npm is wanted as a command, not as Debian's package: a Node.js from elsewhere (a
# vendor's nodejs package, say) brings its own npm and conflicts with Debian's, which
# apt would resolve by removing it. The project's own copy in .tools does not count
# (scripts/install-node.sh does not fetch with it).
system_path=$(tr ':' '\n' <<<"$PATH" | grep -vxF "$top/.tools/node/bin" | paste -sd:)

missing=()
for p in "${packages[@]}"; do
  if [ "$p" = npm ] && PATH=$system_path command -v npm >/dev/null; then
    continue
  fi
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

"$top/scripts/install-node.sh"
export PATH="$top/.tools/node/bin:$PATH"
# node_modules is installed again when the lock file or the Node.js version changed.
stamp="$top/web/node_modules/.installed-with"
if [ ! -d "$top/web/node_modules" ] || [ "$top/web/package-lock.json" -nt "$top/web/node_modules/.package-lock.json" ] \
   || [ "$(cat "$stamp" 2>/dev/null)" != "$(node --version)" ]; then
  # npm may end without a word on a registry it cannot trust ("Exit handler never
  # called!"), even with status 0: the packages' own record is what says it worked.
  rm -f "$top/web/node_modules/.package-lock.json"
  if ! (cd "$top/web" && npm ci --no-audit --no-fund) || [ ! -f "$top/web/node_modules/.package-lock.json" ]; then
    {
      echo "install-deps: npm could not install the page's packages from the registry"
      echo "  $(cd "$top/web" && npm config get registry) (unreachable, or its certificate not trusted)."
      echo "  npm reads its settings (registry, cafile, proxy) from $(cd "$top/web" && npm config get globalconfig),"
      echo "  $(cd "$top/web" && npm config get userconfig) and the npm_config_* variables."
    } >&2
    exit 1
  fi
  node --version >"$stamp"
fi
