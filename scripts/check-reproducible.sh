#!/usr/bin/env bash
# Shows that a release is the same bytes whoever rebuilds its commit: two clean clones of
# the commit, at paths of different lengths, built one after the other (so at different
# times) with a different time zone, umask and locale each, must give identical files.
# When they differ, diffoscope says where.
#
#   scripts/check-reproducible.sh package    the Debian package (make package) and its
#                                            bill of materials
#   scripts/check-reproducible.sh windows    the Windows program, its installer (program,
#                                            uninstaller and installer Authenticode-signed),
#                                            the updater's signature and the bill of materials
#
# The commit is HEAD: what is not committed is not built. The clones reuse this tree's
# Node.js and the page's npm packages (the same lock file) and build without ccache, so
# that nothing compiled for one build is reused by the other. Both are signed with the same
# keys (.devstate's dev pairs, or MK_UPDATER_KEY, MK_CODESIGN_CERT and MK_CODESIGN_KEY):
# a signature is only the same bytes under the same key.
# MK_REPRO_KEEP=1 keeps the two clones (their paths are printed).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-}
case "$what" in
  package | windows) ;;
  *)
    sed -n '2,12p' "$0" >&2
    exit 2
    ;;
esac
jobs=${JOBS:-2}
state=${MK_DEV_STATE_DIR:-$top/.devstate}
updater_key=${MK_UPDATER_KEY:-$state/updater.key}
cert=${MK_CODESIGN_CERT:-$state/codesign.crt}
cert_key=${MK_CODESIGN_KEY:-$state/codesign.key}
for file in "$updater_key" "${updater_key%.key}.pub" "$cert" "$cert_key" "$top/.tools/node/bin/node"; do
  [ -s "$file" ] || { echo "missing $file: run make deps" >&2; exit 1; }
done
[ -d "$top/web/node_modules" ] || { echo "missing web/node_modules: run make deps" >&2; exit 1; }
if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
  echo "note: the tree has changes that are not committed; the check builds HEAD without them" >&2
fi
commit=$(git -C "$top" rev-parse HEAD)

work=$(mktemp -d /tmp/mk-repro-XXXXXX)
cleanup() {
  if [ "${MK_REPRO_KEEP:-}" = 1 ]; then
    echo "kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# The files a build leaves that must be the same bytes, relative to its clone.
artifacts() {
  local clone=$1
  if [ "$what" = package ]; then
    (cd "$clone" && ls build-package/package/*.deb build-package/package/*.deb.cdx.json)
  else
    (cd "$clone" && ls build-windows-release/bin/marrowkeeper.exe build/releases/*-setup.exe \
      build/releases/*-setup.exe.minisig build/releases/*-setup.exe.cdx.json)
  fi
}

# build CLONE TZ UMASK LOCALE...: one clean clone of the commit, built.
build() {
  local clone=$1 zone=$2 mask=$3 started
  shift 3
  git clone --quiet --no-hardlinks "$top" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  ln -s "$top/.tools" "$clone/.tools"
  cp -a "$top/web/node_modules" "$clone/web/node_modules"
  started=$(date +%s)
  local command=(make package "MK_UPDATER_PUBKEY=$(base64 -w0 "${updater_key%.key}.pub")" "JOBS=$jobs")
  if [ "$what" = windows ]; then
    # The cross build runs the build machine's asset generator, from the clone's own
    # native tree.
    command=(sh -c 'cmake --preset debug >/dev/null &&
      cmake --build --preset debug --target mk-assetgen >/dev/null && exec "$@"' sh env "MK_UPDATER_KEY=$updater_key" "MK_CODESIGN_CERT=$cert" "MK_CODESIGN_KEY=$cert_key"
      "JOBS=$jobs" ./scripts/make-windows-release.sh)
  fi
  (
    cd "$clone"
    umask "$mask"
    # Only what is asked for: not this shell's locale, time zone, cache or make.
    env -u LANG -u LANGUAGE -u LC_ALL -u SOURCE_DATE_EPOCH -u MAKEFLAGS -u MFLAGS -u MAKELEVEL "$@" TZ="$zone" CCACHE_DISABLE=1 \
      "${command[@]}"
  ) >"$clone.log" 2>&1 || {
    tail -n 30 "$clone.log" >&2
    echo "the build in $clone failed (log: $clone.log)" >&2
    exit 1
  }
  echo "built in $clone: $(($(date +%s) - started)) s" >&2
}

first=$work/a/marrowkeeper
second=$work/another-place/with/a/longer/path/marrowkeeper-rebuild
mkdir -p "$(dirname "$first")" "$(dirname "$second")"
build "$first" UTC 022 LC_ALL=C.UTF-8
build "$second" Asia/Kathmandu 002

status=0
while read -r file; do
  if [ ! -f "$second/$file" ]; then
    echo "DIFFERENT $file: missing from the second build" >&2
    status=1
  elif cmp -s "$first/$file" "$second/$file"; then
    echo "same $(sha256sum <"$first/$file" | cut -c1-64) $file"
  else
    echo "DIFFERENT $file" >&2
    diffoscope --text - "$first/$file" "$second/$file" | head -n 200 >&2 || true
    status=1
  fi
done < <(artifacts "$first")
[ $status -eq 0 ] && echo "reproducible: $what of $commit"
exit $status
