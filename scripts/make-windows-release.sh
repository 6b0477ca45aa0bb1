#!/usr/bin/env bash
# A Windows release of the launcher: the Windows program built (release build, no
# development authority), its installer made and Authenticode-signed, and the installer
# signed for the updater with the trusted comment "marrowkeeper VERSION windows-x86_64-nsis",
# with its bill of materials (CycloneDX) beside it.
# With --serve it then runs the dev API server on port 8443 offering that release
# (further arguments go to mk-devserver); otherwise it prints how to offer it.
#
#   scripts/make-windows-release.sh [--serve [mk-devserver options...]]
#
# What it signs with (the dev pairs of scripts/dev-certs.sh unless given):
#   MK_UPDATER_KEY      minisign secret key of the updates; its .pub beside it is built in
#   MK_CODESIGN_CERT    Authenticode certificate (PEM) and MK_CODESIGN_KEY its key
# The version is the build's (app.json, or MK_APP_VERSION=VERSION for another).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
serve=false
if [ "${1:-}" = "--serve" ]; then
  serve=true
  shift
fi
state=${MK_DEV_STATE_DIR:-$top/.devstate}
updater_key=${MK_UPDATER_KEY:-$state/updater.key}
updater_pub=${updater_key%.key}.pub
cert=${MK_CODESIGN_CERT:-$state/codesign.crt}
cert_key=${MK_CODESIGN_KEY:-$state/codesign.key}
for file in "$updater_key" "$updater_pub" "$cert" "$cert_key"; do
  [ -s "$file" ] || { echo "missing $file: run scripts/dev-certs.sh or name your own" >&2; exit 1; }
done
jobs=${JOBS:-2}
# Every time the release records (signatures, the installer's file dates) is its commit's,
# so that a rebuild of the commit gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

prefix=$("$top/scripts/build-windows-deps.sh" | tail -n 1)
# What players run: no development authority or certificate, no automation (the bench
# configures the same folder with the dev authority).
configure=(-DMK_WINDOWS_DEPS_PREFIX="$prefix" -DMK_UPDATER_PUBKEY="$(base64 -w0 "$updater_pub")"
  -DMK_EXTRA_CA_FILE= -DMK_DEV_SERVER_CERT_FILE= -DMK_AUTOMATION=OFF)
if [ -n "${MK_APP_VERSION:-}" ]; then configure+=(-DMK_APP_VERSION="$MK_APP_VERSION"); fi
cmake --preset windows-release "${configure[@]}" >/dev/null
cmake --build --preset windows-release -j "$jobs" --target marrowkeeper
build=$top/build-windows-release
version=$(cat "$build/generated/version.txt")

out=$top/build/releases
installer=$out/marrowkeeper-$version-windows-x86_64-setup.exe
mkdir -p "$out"
rm -f "$installer" "$installer.minisig" "$installer.cdx.json"
"$top/scripts/make-windows-installer.sh" "$build/bin/marrowkeeper.exe" "$version" \
  "$build/generated/marrowkeeper.ico" "$installer" "$cert" "$cert_key" >/dev/null
# The trusted comment names the release: the launcher refuses a signature whose version
# or platform is not the one the manifest offers.
minisign -S -s "$updater_key" -m "$installer" -x "$installer.minisig" \
  -t "marrowkeeper $version windows-x86_64-nsis" >/dev/null
"$top/scripts/third-party.py" sbom windows "$installer" "$version"
echo "release $version: $installer (signature $installer.minisig, bill of materials $installer.cdx.json)"

if $serve; then set -- --serve "$@"; fi
exec "$top/scripts/offer-release.sh" "$version" "$installer" windows-x86_64-nsis "$@"
