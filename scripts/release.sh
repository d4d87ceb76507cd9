#!/usr/bin/env bash
# Builds every release artefact of this tree and names each with its path:
#   build/*.deb                          the four Debian packages (preset default);
#   build-win32/z8055-VERSION-win32.zip  the 32-bit Windows build we ship, with the DLLs of a
#                                        64-bit build (preset win64) in bin-64-bit/.
#   scripts/release.sh
# It installs nothing: a tool it lacks is named with the command that installs it. The build
# trees scripts/test.sh leaves are reused as they are, so the test command's packaging stage
# runs this without building again; a tree not configured yet is configured without tests,
# and of the 64-bit one only the DLLs are built.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in cmake cpack ninja g++ dpkg-deb i686-w64-mingw32-g++-posix \
            x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "release: missing ${missing[*]}: scripts/install-deps.sh --windows installs them" >&2
  exit 1
fi

# configure PRESET [CACHE-OPTION...]: a tree already configured keeps its own options.
configure() {
  local preset=$1 tree=build-$1
  [ "$preset" != default ] || tree=build
  [ -f "$tree/CMakeCache.txt" ] || set -- "$@" -DZ8055_BUILD_TESTS=OFF
  cmake --preset "$@" >/dev/null
}

configure default
cmake --build --preset default
configure win64
cmake --build --preset win64 --target z8055_library z8055d z8055_netboard
configure win32 -DZ8055_WIN64_BIN="$PWD/build-win64/bin"
cmake --build --preset win32

rm -f build/*.deb build-win32/*.zip
(cd build && cpack -G DEB >/dev/null)
(cd build-win32 && cpack -G ZIP >/dev/null)
echo "release: made"
for artefact in build/*.deb build-win32/*.zip; do echo "  $PWD/$artefact"; done
