#!/usr/bin/env bash
# Fetches the Debian source packages pinned in packaging/windows-deps.toml into a cache
# that the Windows libraries' build (scripts/build-windows-deps.sh) and the third-party
# notices (scripts/third-party.py) share, so that each is downloaded once for both.
#
#   scripts/fetch-debian-sources.sh [PINS]
#
# PINS is the pin file (default packaging/windows-deps.toml). For each pinned source the
# cache holds NAME_VERSION/source/ (the .dsc and its tarballs, for dpkg-source -x) and
# NAME_VERSION/licences/ (the unpacked source's debian/copyright and its upstream licence
# files); the script prints "NAME VERSION FOLDER" a line, FOLDER being NAME_VERSION.
# MK_DEBIAN_SOURCES_CACHE moves the cache (default ~/.cache/marrowkeeper/debian-sources).
# Sources come through a sources list of this script's own (the machine's mirrors and
# suites as deb-src); the machine's apt setup is never changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
pins_file=${1:-$top/packaging/windows-deps.toml}
cache=${MK_DEBIAN_SOURCES_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marrowkeeper/debian-sources}

pins=$(python3 -c 'import sys, tomllib
for name, version in tomllib.load(open(sys.argv[1], "rb"))["sources"].items():
    print(f"{name} {version}")' "$pins_file")

missing=()
while read -r name version; do
  [ -f "$cache/${name}_$version/licences/debian/copyright" ] || missing+=("$name=$version")
done <<<"$pins"

log() { printf '[debian-sources] %s\n' "$*" >&2; }

if [ ${#missing[@]} -gt 0 ]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/.work-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  apt_dir=$work/apt
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/parts/debian.sources"
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/parts/debian.list"
  fi
  apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
    -o APT::Sandbox::User=root -qq)
  log "reading the source indexes"
  LC_ALL=C apt-get "${apt_opts[@]}" update >&2

  # Upstream files that can hold licence terms: an entry of packaging/third-party.toml may
  # name any of them without another fetch.
  licence_file='^(COPYING|LICEN[CS]E|COPYRIGHT|NOTICE|AUTHORS)([._-].*)?$'
  shopt -s nocasematch
  for pinned in "${missing[@]}"; do
    name=${pinned%%=*}
    version=${pinned#*=}
    log "$name $version"
    entry=$work/${name}_$version
    mkdir -p "$entry/source" "$entry/licences/debian"
    if ! (cd "$entry/source" && LC_ALL=C apt-get "${apt_opts[@]}" source --download-only --only-source "$pinned" >&2); then
      echo "fetch-debian-sources: $name $version is not on the mirror; it offers:" >&2
      apt-cache "${apt_opts[@]}" showsrc "$name" | sed -n 's/^Version: /  /p' >&2
      echo "pin one of those in $pins_file" >&2
      exit 1
    fi
    tree=$work/tree
    dpkg-source --no-check -x "$entry/source/${name}_${version#*:}.dsc" "$tree" >/dev/null
    cp -p "$tree/debian/copyright" "$entry/licences/debian/"
    for file in "$tree"/*; do
      if [ -f "$file" ] && [[ ${file##*/} =~ $licence_file ]]; then
        cp -p "$file" "$entry/licences/"
      fi
    done
    rm -rf "$tree" "${cache:?}/${name}_$version"
    mv "$entry" "$cache/"
  done
fi

while read -r name version; do
  echo "$name $version $cache/${name}_$version"
done <<<"$pins"
