#!/usr/bin/env bash
# The last step of the release scripts: offers a signed release from the dev API server.
# With --serve it runs the server on port 8443 offering it (further arguments go to
# mk-devserver); otherwise it prints how to offer it.
#   scripts/offer-release.sh VERSION FILE PLATFORM [--serve [mk-devserver options...]]
# FILE is the release, FILE.minisig its signature beside it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=$1 file=$2 platform=$3
shift 3
release_args=(--release-version "$version" --release-installer "$file"
              --release-signature-file "$file.minisig" --release-platform "$platform")
if [ "${1:-}" = "--serve" ]; then
  shift
  exec "$top/build/bin/mk-devserver" --port 8443 "${release_args[@]}" "$@"
fi
echo "offer it: build/bin/mk-devserver ${release_args[*]}"
echo "  or POST /__control/release {\"version\":\"$version\",\"installer\":\"$file\",\"signatureFile\":\"$file.minisig\",\"platform\":\"$platform\"}"
