#!/usr/bin/env bash
# Builds a real release of the launcher at a higher version for the self-update:
# the launcher configured like the dev build but with MK_APP_VERSION=VERSION (in
# build-update/), its install folder packed as a ZIP, signed with the dev
# update key of .devstate/ (scripts/dev-certs.sh). With --serve it then runs the
# dev API server on port 8443 offering that release as "linux-x86_64-zip"
# (further arguments go to mk-devserver); otherwise it prints how to offer it.
# Usage: scripts/make-release.sh VERSION [--serve [mk-devserver options...]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=${1:?usage: scripts/make-release.sh VERSION [--serve [mk-devserver options...]]}
shift
serve=false
if [ "${1:-}" = "--serve" ]; then
  serve=true
  shift
fi
state=${MK_DEV_STATE_DIR:-$top/.devstate}
key="$state/updater.key"
if [ ! -s "$key" ]; then
  echo "no update-signing key in $state: run scripts/dev-certs.sh" >&2
  exit 1
fi
jobs=${JOBS:-2}

build="$top/build-update"
cmake --preset debug -B "$build" -DMK_APP_VERSION="$version" >/dev/null
cmake --build "$build" -j "$jobs" --target marrowkeeper

# The install folder: the launcher carries its page and icon inside itself.
out="$top/build/releases"
folder="$out/marrowkeeper-$version"
zip="$out/marrowkeeper-$version-linux-x86_64.zip"
rm -rf "$folder" "$zip" "$zip.minisig"
mkdir -p "$folder"
install -m 0755 "$build/bin/marrowkeeper" "$folder/marrowkeeper"
(cd "$folder" && zip -qr -X "$zip" .)
minisign -S -s "$key" -m "$zip" -x "$zip.minisig" \
  -t "marrowkeeper $version linux-x86_64-zip" >/dev/null
echo "release $version: $zip (signature $zip.minisig)"

release_args=(--release-version "$version" --release-installer "$zip"
              --release-signature-file "$zip.minisig" --release-platform linux-x86_64-zip)
if $serve; then
  exec "$top/build/bin/mk-devserver" --port 8443 "${release_args[@]}" "$@"
fi
echo "offer it: build/bin/mk-devserver ${release_args[*]}"
echo "  or POST /__control/release {\"version\":\"$version\",\"installer\":\"$zip\",\"signatureFile\":\"$zip.minisig\",\"platform\":\"linux-x86_64-zip\"}"
