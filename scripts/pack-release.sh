#!/usr/bin/env bash
# Packs a launcher executable as a release: its install folder as a ZIP, signed
# with a minisign secret key (no password), beside it as ZIP.minisig, and its bill
# of materials (CycloneDX) as ZIP.cdx.json.
# Usage: scripts/pack-release.sh PROGRAM VERSION KEY OUT-ZIP
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=${1:?usage: pack-release.sh PROGRAM VERSION KEY OUT-ZIP}
version=${2:?}
key=${3:?}
zip=$(realpath -m "${4:?}")
folder="$zip.folder"
rm -rf "$folder" "$zip" "$zip.minisig" "$zip.cdx.json"
mkdir -p "$folder"
# The launcher carries its page and icon inside itself.
install -m 0755 "$program" "$folder/marrowkeeper"
# It carries others' software too (the page's icons, a JSON library): their notices go with it.
"$top/scripts/third-party.py" notices linux "$folder/THIRD-PARTY-NOTICES.txt"
# Marks the folder as the launcher's own, which the updater requires before it exchanges it.
: >"$folder/.marrowkeeper-folder"
(cd "$folder" && zip -qr -X "$zip" .)
rm -rf "$folder"
# The trusted comment names the release ("marrowkeeper VERSION PLATFORM-KEY"): the
# launcher refuses a signature whose version is not the one the manifest offers.
minisign -S -s "$key" -m "$zip" -x "$zip.minisig" \
  -t "marrowkeeper $version linux-x86_64-zip" >/dev/null
"$top/scripts/third-party.py" sbom linux "$zip" "$version"
