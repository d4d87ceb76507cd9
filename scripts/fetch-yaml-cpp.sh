#!/usr/bin/env bash
# Puts yaml-cpp's sources, with Debian's patches, in third_party/yaml-cpp/, for the Windows
# builds of z8055-sim, which read scenarios in YAML: Linux builds link Debian's
# libyaml-cpp-dev, but no Debian package holds the library for MinGW-w64. The sources come
# from Debian's source package of the same version, every file checked against the SHA-256
# sum below before it is unpacked.
set -euo pipefail

version=0.7.0+dfsg-8
files=(
  "94bd9098d501f91c2570c8e8cb98d46bc6de7627c30e9f94ebb39dc0cd2d65c2  yaml-cpp_${version}.dsc"
  "dc63708605404e0b963e0ca3a9619d1c8270eda2839603e6fa0384e5e51e5312  yaml-cpp_0.7.0+dfsg.orig.tar.xz"
  "d2d09d2e54215b5865d5dfd4a92ec887c261f9c19c0b2521303647505127163e  yaml-cpp_${version}.debian.tar.xz"
)
mirrors=(
  https://deb.debian.org/debian/pool/main/y/yaml-cpp
  https://snapshot.debian.org/archive/debian/20250520T000000Z/pool/main/y/yaml-cpp
)

target="$(cd "$(dirname "$0")/.." && pwd)/third_party/yaml-cpp"
if [ -f "$target/VERSION" ] && [ "$(cat "$target/VERSION")" = "$version" ]; then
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
dpkg-source --no-check -x "$work/yaml-cpp_${version}.dsc" "$work/source" >/dev/null

rm -rf "$target"
mkdir -p "$target"
cp -r "$work/source/include" "$work/source/src" "$work/source/LICENSE" "$target/"
echo "$version" >"$target/VERSION"
echo "yaml-cpp $version in $target"
