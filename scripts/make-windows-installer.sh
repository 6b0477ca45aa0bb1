#!/usr/bin/env bash
# Makes the launcher's Windows installer (packaging/windows/marrowkeeper.nsi) with Debian's
# makensis, the program, the uninstaller and the installer each signed with Authenticode
# when a certificate is given (osslsigncode).
#
#   scripts/make-windows-installer.sh PROGRAM VERSION ICON OUT [CERT KEY]
#
# PROGRAM is a Windows build's marrowkeeper.exe, VERSION its version, ICON the product
# icon (.ico), OUT the installer to write. CERT and KEY (PEM) sign; the dev scripts make
# a test pair (.devstate/codesign.*), a release names its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 4 ] && [ $# -ne 6 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
program=$(realpath "$1")
version=$2
icon=$(realpath "$3")
out=$(realpath -m "$4")
cert=${5:+$(realpath "$5")}
key=${6:+$(realpath "$6")}

read_app() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$top/app.json" "$1"; }
product=$(read_app productName)
identifier=$(read_app identifier)
publisher=$(sed -n 's/^set(MK_PUBLISHER "\(.*\)")$/\1/p' "$top/cmake/Settings.cmake")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$out")"
cp "$program" "$work/marrowkeeper.exe"
# The notices of others' software in the program and the installer: installed beside the
# program and shown on a page of the installer.
"$top/scripts/third-party.py" notices windows "$work/THIRD-PARTY-NOTICES.txt"
# With SOURCE_DATE_EPOCH the installer is the same bytes at every build of a commit: the
# dates the installer gives the files it writes, and the signing time, are that time (a
# signature with a time stamp from a time-stamping authority could not be).
signing_time=()
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then signing_time=(-time "$SOURCE_DATE_EPOCH"); fi
sign=()
if [ -n "$cert" ]; then
  # Signs the file in place; makensis calls it with %1 for the uninstaller and the installer.
  cat >"$work/sign.sh" <<EOF
#!/bin/sh
set -e
osslsigncode sign -certs '$cert' -key '$key' -h sha256 -n '$product' ${signing_time[*]} \\
  -i 'https://localhost/marrowkeeper' -in "\$1" -out "\$1.signed" >/dev/null
mv "\$1.signed" "\$1"
EOF
  chmod +x "$work/sign.sh"
  "$work/sign.sh" "$work/marrowkeeper.exe"
  sign=("-DMK_SIGN=$work/sign.sh")
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  touch -d "@$SOURCE_DATE_EPOCH" "$work/marrowkeeper.exe" "$work/THIRD-PARTY-NOTICES.txt"
fi
makensis -V2 -NOCD \
  "-DMK_PROGRAM=$work/marrowkeeper.exe" "-DMK_NOTICES=$work/THIRD-PARTY-NOTICES.txt" \
  "-DMK_OUT=$out" "-DMK_VERSION=$version" \
  "-DMK_ICON=$icon" "-DMK_PRODUCT=$product" "-DMK_PUBLISHER=$publisher" \
  "-DMK_IDENTIFIER=$identifier" "${sign[@]}" \
  "$top/packaging/windows/marrowkeeper.nsi"
echo "$out"
