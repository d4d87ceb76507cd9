#!/usr/bin/env bash
# Builds everything and runs every test:
#  - Linux: unit tests, exact reference checks of the conversions, end-to-end runs of z8055
#    against a recording device library, the simulated board, the library of standard
#    entries; then all of them again under AddressSanitizer and UndefinedBehaviorSanitizer,
#    each fuzz target for a minute, clang-tidy and cppcheck;
#  - Windows: the same suites against the 64-bit Windows build under a 64-bit Wine, in a
#    throw-away Wine prefix; the 32-bit build we ship is built, its import and export tables
#    are checked, and the suites run against it under 32-bit Wine where the machine's kernel
#    executes 32-bit programs (said loudly where it does not);
#  - the release command (scripts/release.sh) makes the Debian packages and the Windows ZIP,
#    which are checked.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage says how long the one before it took, and the last line how long all took.
started=$SECONDS stage_started=$SECONDS stage_name=""
stage() {
  [ -z "$stage_name" ] || echo "== $stage_name: $((SECONDS - stage_started)) s"
  stage_name=$1 stage_started=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name"
}
trap 'stage ""; echo "== all: $((SECONDS - started)) s"' EXIT

stage "Installing what is missing"
scripts/install-deps.sh --windows

stage "Linux"
cmake --preset default -DZ8055_BUILD_TESTS=ON -DZ8055_WERROR=ON
cmake --build --preset default
ctest --preset default -j "$(nproc)"

stage "Linux, under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize -DZ8055_WERROR=ON
cmake --build --preset sanitize
ctest --preset sanitize -j "$(nproc)"

stage "Fuzzing"
scripts/fuzz.sh 60

stage "Static analysis"
scripts/static-analysis.sh

stage "Windows, 64-bit, under Wine"
export WINEPREFIX="$PWD/build-win64/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
"$WINELOADER" wineboot --init
"$wineserver" -w
"$wineserver" -p  # one server for the whole run: every Wine process starts faster
trap '"$wineserver" -k || true; stage ""; echo "== all: $((SECONDS - started)) s"' EXIT
# Wine's own background processes start with the first program and stay with the server;
# started here, they hold no pipe that a test reads to its end.
"$WINELOADER" wineboot </dev/null >/dev/null 2>&1
cmake --preset win64 -DZ8055_WERROR=ON
cmake --build --preset win64
ctest --preset win64 -j "$(nproc)"
echo "The Python package's Windows run is skipped: there is no Windows Python here; the DLLs"
echo "it loads are what the suites above run."
# Each side reaches the other: the Windows server serves the Linux z8055, and z8055.exe reaches
# a Linux server.
python3 tests/server/run.py --bin-dir build/bin --fake-library-dir build/tests/fakedevice/complete \
  --device-library-dir "$(dirname build/lib/*/z8055/libz8055d.so)" --windows-bin build-win64/bin \
  --emulator "$WINELOADER"

stage "Windows, 32-bit: the build we ship"
cmake --preset win32 -DZ8055_BUILD_TESTS=ON -DZ8055_WERROR=ON
cmake --build --preset win32
python3 tests/wine/check_imports.py i686-w64-mingw32-objdump build-win32/bin/z8055.exe \
  build-win32/bin/Z8055d.dll build-win32/bin/z8055.dll
# The same suites under 32-bit Wine, where the kernel executes 32-bit programs. A fresh
# prefix can stall on its first start: it gets one bounded start before the suites.
win32_prefix="$PWD/build-win32/wine-prefix"
rm -rf "$win32_prefix"
mkdir -p "$win32_prefix"
if env -u WINELOADER WINEPREFIX="$win32_prefix" WINEARCH=win32 \
    timeout 300 wine wineboot --init >"$win32_prefix.log" 2>&1; then
  (
    unset WINELOADER
    export WINEPREFIX="$win32_prefix" WINEARCH=win32
    wineserver -w
    wineserver -p
    trap 'wineserver -k || true' EXIT
    wine wineboot </dev/null >/dev/null 2>&1
    ctest --preset win32 -j "$(nproc)"
    # A 64-bit program reaching a board whose vendor DLL is 32-bit: the 64-bit z8055.exe
    # through the 32-bit z8055-server.exe beside the 32-bit Z8055d.dll.
    python3 tests/server/pairing.py --server build-win32/bin/z8055-server.exe \
      --client build-win64/bin/z8055.exe --server-prefix "$win32_prefix" \
      --client-prefix "$PWD/build-win64/wine-prefix" --client-loader /usr/lib/wine/wine64
  )
else
  echo "Windows 32-bit suites NOT RUN: 32-bit Wine does not start on this machine:"
  tail -3 "$win32_prefix.log"
  echo "The 64-bit client through a 32-bit server NOT RUN either, for the same reason."
fi

# The release command, on the trees built above: it builds nothing again.
stage "Packages: scripts/release.sh"
tests/packages/check.sh
