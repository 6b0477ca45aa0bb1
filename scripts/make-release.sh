#!/usr/bin/env bash
# Builds a real release of the launcher at a higher version for the self-update:
# with --next, the dev build's own objects linked at the next patch version
# (target marrowkeeper-next in build/, seconds); with a VERSION, the launcher
# configured like the dev build but with MK_APP_VERSION=VERSION (in build-update/,
# a whole build). Its install folder is packed as a ZIP and signed with the dev
# update key of .devstate/ (scripts/dev-certs.sh). With --serve it then runs the
# dev API server on port 8443 offering that release as "linux-x86_64-zip"
# (further arguments go to mk-devserver); otherwise it prints how to offer it.
# Usage: scripts/make-release.sh VERSION|--next [--serve [mk-devserver options...]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=${1:?usage: scripts/make-release.sh VERSION|--next [--serve [mk-devserver options...]]}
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

if [ "$version" = --next ]; then
  build="$top/build"
  [ -f "$build/CMakeCache.txt" ] || cmake --preset debug >/dev/null
  cmake --build "$build" -j "$jobs" --target marrowkeeper-next
  version=$(cat "$build/generated/next_version.txt")
  program="$build/bin/marrowkeeper-next"
else
  build="$top/build-update"
  cmake --preset debug -B "$build" -DMK_APP_VERSION="$version" >/dev/null
  cmake --build "$build" -j "$jobs" --target marrowkeeper
  program="$build/bin/marrowkeeper"
fi

out="$top/build/releases"
zip="$out/marrowkeeper-$version-linux-x86_64.zip"
mkdir -p "$out"
"$top/scripts/pack-release.sh" "$program" "$version" "$key" "$zip"
echo "release $version: $zip (signature $zip.minisig)"

if $serve; then set -- --serve "$@"; fi
exec "$top/scripts/offer-release.sh" "$version" "$zip" linux-x86_64-zip "$@"
