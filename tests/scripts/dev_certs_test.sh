#!/usr/bin/env bash
# The dev state the tests and `make run` rely on: a fresh one chains up, and a CA or server
# certificate whose ECDSA signature wine's chain check would refuse (an r or s of 31 bytes,
# planted from tests/data/dev-certs) is issued again, while a sound one is kept.
#   dev_certs_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
fixtures=$src/tests/data/dev-certs
fail() { echo "FAILED: $*" >&2; exit 1; }
make_state() { MK_DEV_STATE_DIR=$work/state "$src/scripts/dev-certs.sh"; }
chains() { openssl verify -CAfile "$work/state/ca.crt" "$work/state/$1" >/dev/null 2>&1; }
sum() { sha256sum <"$work/state/$1"; }
rm -rf "$work"
mkdir -p "$work"

make_state
for leaf in server.crt codesign.crt; do chains $leaf || fail "fresh: $leaf does not chain"; done
kept_ca=$(sum ca.crt) kept_server=$(sum server.crt) kept_codesign=$(sum codesign.crt)
make_state
[ "$(sum ca.crt)$(sum server.crt)$(sum codesign.crt)" = "$kept_ca$kept_server$kept_codesign" ] ||
  fail "a second run changed a sound state"

# A server certificate with a short signature integer, issued by a sound CA.
cp "$fixtures/ca.crt" "$fixtures/ca.key" "$work/state/"
cp "$fixtures/short-server.crt" "$work/state/server.crt"
cp "$fixtures/short-server.key" "$work/state/server.key"
make_state
cmp -s "$work/state/ca.crt" "$fixtures/ca.crt" || fail "a sound CA was replaced"
! cmp -s "$work/state/server.crt" "$fixtures/short-server.crt" || fail "the short server signature was kept"
chains server.crt || fail "the new server certificate does not chain"

# A CA whose own signature is short: a new authority, and everything it issued with it.
cp "$fixtures/short-ca.crt" "$work/state/ca.crt"
cp "$fixtures/short-ca.key" "$work/state/ca.key"
make_state
! cmp -s "$work/state/ca.crt" "$fixtures/short-ca.crt" || fail "the short CA signature was kept"
for leaf in server.crt codesign.crt; do chains $leaf || fail "after a new CA: $leaf does not chain"; done
echo "dev state: sound certificates kept, short signatures issued again"
