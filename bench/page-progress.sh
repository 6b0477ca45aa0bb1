#!/usr/bin/env bash
# The launch card's progress rendering cost at the dev server's fastest
# download (bench/page-progress.mjs), with the debug build's settings.
#   bench/page-progress.sh   (needs port 8443, the build's API origin, to itself)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache="$top/build/CMakeCache.txt"
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
cmake --build --preset debug -j 2 --target mk-pageserve mk-devserver mk-invoke >/dev/null
export MK_PAGESERVE="$top/build/bin/mk-pageserve" MK_DEVSERVER="$top/build/bin/mk-devserver" \
  MK_INVOKE="$top/build/bin/mk-invoke" MK_API_ORIGIN="$(setting MK_API_ORIGIN)" \
  MK_DEV_SERVER_CERT_FILE="$(setting MK_DEV_SERVER_CERT_FILE)" NODE_EXTRA_CA_CERTS="$(setting MK_EXTRA_CA_FILE)"
exec "$top/.tools/node/bin/node" "$top/bench/page-progress.mjs"
