#!/usr/bin/env bash
# Puts yaml-cpp's sources, with Debian's patches, in third_party/yaml-cpp/, for the Windows
# builds of z8055-sim, which read scenarios in YAML: Linux builds link Debian's
# libyaml-cpp-dev, but no Debian package holds the library for MinGW-w64. The sources come
# from Debian's source package of the same version, every file checked by
# unpack-debian-source.sh.
set -euo pipefail

version=0.7.0+dfsg-8

here="$(cd "$(dirname "$0")" && pwd)"
target="$(cd "$here/.." && pwd)/third_party/yaml-cpp"
if [ -f "$target/VERSION" ] && [ "$(cat "$target/VERSION")" = "$version" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/unpack-debian-source.sh" yaml-cpp "$version" "$work/source"

rm -rf "$target"
mkdir -p "$target"
cp -r "$work/source/include" "$work/source/src" "$work/source/LICENSE" "$target/"
echo "$version" >"$target/VERSION"
echo "yaml-cpp $version in $target"
