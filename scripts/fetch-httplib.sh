#!/usr/bin/env bash
# Puts cpp-httplib's single header, with its licence, in third_party/cpp-httplib/, for
# z8055-sim's HTTP server. It comes from Debian's source package (Debian's own security patch
# applied, every file checked by unpack-debian-source.sh) because the binary package ships
# the library split into a shared object built with TLS and compression, which a loopback
# panel does not want and a Windows build cannot link. Then our patch beside this script
# (httplib-limits.patch) bounds what the server reads of a request's head: unpatched, a header
# line without its line feed grows in memory until the client stops.
set -euo pipefail

version=0.11.4+ds-1+deb12u1

here="$(cd "$(dirname "$0")" && pwd)"
patch_file="$here/httplib-limits.patch"
# The copy in place is taken only when it is this version with this patch.
stamp="$version $(sha256sum "$patch_file" | cut -d' ' -f1)"
target="$(cd "$here/.." && pwd)/third_party/cpp-httplib"
if [ -f "$target/VERSION" ] && [ "$(cat "$target/VERSION")" = "$stamp" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/unpack-debian-source.sh" cpp-httplib "$version" "$work/source"
patch --quiet --forward -p1 -d "$work/source" <"$patch_file"

rm -rf "$target"
mkdir -p "$target"
cp "$work/source/httplib.h" "$work/source/LICENSE" "$target/"
echo "$stamp" >"$target/VERSION"
echo "cpp-httplib $version, with $(basename "$patch_file"), in $target"
