#!/usr/bin/env bash
# small-drive.sh WINE PROGRAM: runs PROGRAM's SmallDrive cases under wine on a drive small
# enough to fill: a tmpfs of 96 MiB, mounted for the run and given a free drive letter in
# WINEPREFIX, both undone at the end. Exit 77 (skipped) where no tmpfs can be mounted.
set -euo pipefail
wine=$1
program=$2
size_mib=96
mount_point=$(mktemp -d)
letter=
cleanup() {
  if [ -n "$letter" ]; then rm -f "$WINEPREFIX/dosdevices/$letter"; fi
  umount "$mount_point" 2>/dev/null || true
  rmdir "$mount_point"
}
trap cleanup EXIT
if ! mount -t tmpfs -o "size=${size_mib}m" tmpfs "$mount_point" 2>/dev/null; then
  echo "small-drive.sh: cannot mount a tmpfs (it takes root): skipped"
  exit 77
fi
for candidate in t u v w x y; do
  if [ ! -e "$WINEPREFIX/dosdevices/$candidate:" ] && [ ! -L "$WINEPREFIX/dosdevices/$candidate:" ]; then
    letter=$candidate:
    break
  fi
done
if [ -z "$letter" ]; then
  echo "small-drive.sh: no free drive letter in $WINEPREFIX/dosdevices" >&2
  exit 1
fi
ln -s "$mount_point" "$WINEPREFIX/dosdevices/$letter"
output=$(MK_SMALL_DRIVE=$letter MK_SMALL_DRIVE_BYTES=$((size_mib << 20)) \
  "$wine" "$program" --gtest_filter='SmallDrive.*' 2>&1) || { echo "$output"; exit 1; }
echo "$output"
# A filter that matched nothing, or cases that skipped, prove nothing.
if ! grep -q '^\[  PASSED  \]' <<<"$output" || grep -q '^\[  SKIPPED \]' <<<"$output"; then
  echo "small-drive.sh: the SmallDrive cases did not run" >&2
  exit 1
fi
