#!/usr/bin/env bash
# Creates, once, the local development CA, the dev server's certificate for
# localhost, 127.0.0.1 and ::1, and the update-signing key pair of dev builds.
# Kept out of git in .devstate/ (or $MK_DEV_STATE_DIR).
set -euo pipefail
dir=${MK_DEV_STATE_DIR:-$(cd "$(dirname "$0")/.." && pwd)/.devstate}
mkdir -p "$dir"
chmod 700 "$dir"
cd "$dir"

# Wine's certificate-chain check (the Windows program's HTTPS under wine) refuses an ECDSA
# signature whose r or s is a byte shorter than the curve's 32 (one certificate in about
# 128); real Windows accepts it. Such a certificate is issued again, with a fresh signature.
signature_fits_wine() {
  local at
  at=$(openssl asn1parse -in "$1" | tail -n 1 | cut -d: -f1)
  openssl asn1parse -in "$1" -strparse "$at" | awk '/INTEGER/ { n++; l = $0; sub(/.*l= */, "", l)
    if (l + 0 < 32) short = 1 } END { exit !(n == 2 && !short) }'
}
if [ -s ca.crt ] && ! signature_fits_wine ca.crt; then rm -f ca.crt; fi
if [ -s server.crt ] && ! signature_fits_wine server.crt; then rm -f server.crt; fi
attempts=0
another_attempt() {  # a check that never passes (an openssl that prints otherwise) must not spin
  attempts=$((attempts + 1))
  [ $attempts -le 20 ] || { echo "dev-certs: no certificate with a full-length signature in 20 attempts" >&2; exit 1; }
}

until [ -s ca.crt ] && [ -s ca.key ]; do
  another_attempt
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout ca.key -out ca.crt -days 3650 -subj "/CN=Marrowkeeper Dev CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  signature_fits_wine ca.crt || rm -f ca.crt
  rm -f server.crt server.key codesign.crt
done
until [ -s server.crt ] && [ -s server.key ]; do
  another_attempt
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" > server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
    -out server.crt -days 825 -extfile server.ext 2>/dev/null
  rm -f server.csr server.ext
  signature_fits_wine server.crt || rm -f server.crt
done
chmod 600 ca.key server.key

# The dev builds' code-signing certificate (Authenticode on the Windows program and its
# installer), issued by the dev authority, which stands in for a public one in tests.
if [ ! -s codesign.crt ] || [ ! -s codesign.key ]; then
  openssl req -newkey rsa:3072 -nodes -keyout codesign.key -out codesign.csr \
    -subj "/CN=Marrowkeeper launcher developers (test)" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" > codesign.ext
  openssl x509 -req -in codesign.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
    -out codesign.crt -days 825 -extfile codesign.ext 2>/dev/null
  rm -f codesign.csr codesign.ext
fi
chmod 600 codesign.key

# The dev builds' update-signing key pair (minisign, no password: it signs only test installers).
if [ ! -s updater.pub ] || [ ! -s updater.key ]; then
  rm -f updater.pub updater.key
  minisign -G -W -p updater.pub -s updater.key >/dev/null
  chmod 600 updater.key
fi
