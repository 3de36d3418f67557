#!/usr/bin/env bash
# Fetches the upstream sources of a Debian source package through apt, and
# unpacks them into a folder:
#   scripts/debian-source.sh PACKAGE VERSION FOLDER
# VERSION is the Debian version (as dpkg-query shows it); FOLDER receives the
# sources without their top folder. apt uses source entries made from the
# system's package sources in a list of its own (in FOLDER.apt), so the
# system's apt set-up stays as it is.
set -euo pipefail
package=$1
version=$2
dest=$3

apt_dir=$dest.apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d" \
    "$apt_dir/download"
for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$list" >"$apt_dir/sources.list.d/$(basename "$list")"
done
: >"$apt_dir/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^deb \(.*\)$/deb-src \1/p' "$list" >>"$apt_dir/sources.list"
done
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache::Archives=$apt_dir/archives"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
apt-get "${apt_options[@]}" update -qq
(cd "$apt_dir/download" &&
    apt-get "${apt_options[@]}" source --download-only -qq "$package=$version")
rm -rf "$dest"
mkdir -p "$dest"
tar xf "$apt_dir"/download/"${package}"_*.orig.tar.* -C "$dest" --strip-components=1
rm -rf "$apt_dir"
