#!/usr/bin/env bash
# Unpacks Debian's source package PACKAGE at VERSION, its patches applied, into DIR (which
# must not exist yet), for a library the Windows builds need and no Debian package holds for
# MinGW-w64. Every file is checked against its SHA-256 sum in debian-sources.sha256 beside
# this script before anything is unpacked: a file without a sum there is never used.
#   scripts/unpack-debian-source.sh PACKAGE VERSION DIR
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 PACKAGE VERSION DIR" >&2; exit 2; }
package="$1"
version="$2"
out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
mirrors=(
  https://deb.debian.org/debian
  https://snapshot.debian.org/archive/debian/20250520T000000Z
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
grep -F "  ${package}_" "$here/debian-sources.sha256" >"$work/SHA256SUMS" || true
grep -qF "  ${package}_${version}.dsc" "$work/SHA256SUMS" ||
  { echo "no sum for ${package}_${version}.dsc in $here/debian-sources.sha256" >&2; exit 1; }
while read -r _ name; do
  for mirror in "${mirrors[@]}"; do
    curl --fail --silent --show-error --location --max-time 120 -o "$work/$name" \
      "$mirror/pool/main/${package:0:1}/$package/$name" && break
  done
  [ -f "$work/$name" ] || { echo "cannot download $name" >&2; exit 1; }
done <"$work/SHA256SUMS"
(cd "$work" && sha256sum --check --quiet SHA256SUMS)
dpkg-source --no-check -x "$work/${package}_${version}.dsc" "$work/source" >/dev/null
mv "$work/source" "$out"
