#!/usr/bin/env bash
# Puts cpp-httplib's single header, with its licence, in third_party/cpp-httplib/, for
# z8055-sim's HTTP server. It comes from Debian's source package (Debian's own security patch
# applied) because the binary package ships the library split into a shared object built with
# TLS and compression, which a loopback panel does not want and a Windows build cannot link.
# Every file is checked against the SHA-256 sum below before it is unpacked. Then our patch
# beside this script (httplib-limits.patch) bounds what the server reads of a request's head:
# unpatched, a header line without its line feed grows in memory until the client stops.
set -euo pipefail

version=0.11.4+ds-1+deb12u1
files=(
  "a4dde747bbde7cc9fa62cdf50d61140a0eaefb7f1383497ef2d48daf3bf5f9ec  cpp-httplib_${version}.dsc"
  "8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb  cpp-httplib_0.11.4+ds.orig.tar.xz"
  "a0adf8a38610806f6d94ba69839438635e5e6580775e28ff31d6a081e34f1484  cpp-httplib_${version}.debian.tar.xz"
)
mirrors=(
  https://deb.debian.org/debian/pool/main/c/cpp-httplib
  https://snapshot.debian.org/archive/debian/20250520T000000Z/pool/main/c/cpp-httplib
)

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
for line in "${files[@]}"; do
  name="${line##* }"
  for mirror in "${mirrors[@]}"; do
    curl --fail --silent --show-error --location --max-time 120 -o "$work/$name" \
      "$mirror/$name" && break
  done
  [ -f "$work/$name" ] || { echo "cannot download $name" >&2; exit 1; }
  printf '%s\n' "$line"
done >"$work/SHA256SUMS"
(cd "$work" && sha256sum --check --quiet SHA256SUMS)
dpkg-source --no-check -x "$work/cpp-httplib_${version}.dsc" "$work/source" >/dev/null
patch --quiet --forward -p1 -d "$work/source" <"$patch_file"

rm -rf "$target"
mkdir -p "$target"
cp "$work/source/httplib.h" "$work/source/LICENSE" "$target/"
echo "$stamp" >"$target/VERSION"
echo "cpp-httplib $version, with $(basename "$patch_file"), in $target"
