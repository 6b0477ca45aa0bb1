#!/usr/bin/env bash
# foreign-owner.sh WINE PROGRAM: runs PROGRAM's UpdateLeftovers.AFolderOfAnotherUnixUserStays
# under wine with MK_FOREIGN_TMP naming a temporary folder that holds two update folders
# left two hours ago: one of the Unix user wine runs as, and one given to uid 65534 (wine
# reads its owner as Anonymous, S-1-5-7). Exit 77 (skipped) where the folder cannot be
# given away (it takes root).
set -euo pipefail
wine=$1
program=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
ours=$tmp/marrowkeeper-update-0123456789abcdef
theirs=$tmp/marrowkeeper-update-fedcba9876543210
for folder in "$ours" "$theirs"; do
  mkdir "$folder"
  echo bytes >"$folder/release.download"
done
if ! chown -R 65534:65534 "$theirs" 2>/dev/null; then
  echo "foreign-owner.sh: cannot give a folder to another user (it takes root): skipped"
  exit 77
fi
touch -d '2 hours ago' "$ours/release.download" "$ours" "$theirs/release.download" "$theirs"
output=$(MK_FOREIGN_TMP="Z:${tmp//\//\\}" \
  "$wine" "$program" --gtest_filter='UpdateLeftovers.AFolderOfAnotherUnixUserStays' 2>&1) ||
  { echo "$output"; exit 1; }
echo "$output"
# A filter that matched nothing, or a case that skipped, proves nothing.
if ! grep -q '^\[  PASSED  \] 1 test' <<<"$output" || grep -q '^\[  SKIPPED \]' <<<"$output"; then
  echo "foreign-owner.sh: the case did not run" >&2
  exit 1
fi
