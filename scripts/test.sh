#!/usr/bin/env bash
# Builds everything and runs every test:
#  - Linux: unit tests, exact reference checks of the conversions, end-to-end runs of z8055
#    against a recording device library, the simulated board, the library of standard
#    entries; then all of them again under AddressSanitizer and UndefinedBehaviorSanitizer,
#    each fuzz target for a minute, clang-tidy and cppcheck;
#  - Windows: the same suites against the 64-bit Windows build under a 64-bit Wine, in a
#    throw-away Wine prefix; the 32-bit build we ship is built and its import and export
#    tables are checked;
#  - the Debian package and the Windows ZIP are built and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows

echo "== Linux"
cmake --preset default -DZ8055_BUILD_TESTS=ON -DZ8055_WERROR=ON
cmake --build --preset default
ctest --preset default -j "$(nproc)"

echo "== Linux, under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize -DZ8055_WERROR=ON
cmake --build --preset sanitize
ctest --preset sanitize -j "$(nproc)"

echo "== Fuzzing"
scripts/fuzz.sh 60

echo "== Static analysis"
scripts/static-analysis.sh

echo "== Windows, 64-bit, under Wine"
export WINEPREFIX="$PWD/build-win64/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
"$WINELOADER" wineboot --init
"$wineserver" -w
"$wineserver" -p  # one server for the whole run: every Wine process starts faster
trap '"$wineserver" -k || true' EXIT
# Wine's own background processes start with the first program and stay with the server;
# started here, they hold no pipe that a test reads to its end.
"$WINELOADER" wineboot </dev/null >/dev/null 2>&1
cmake --preset win64 -DZ8055_WERROR=ON
cmake --build --preset win64
ctest --preset win64 -j "$(nproc)"

echo "== Windows, 32-bit"
cmake --preset win32 -DZ8055_BUILD_TESTS=OFF -DZ8055_WERROR=ON
cmake --build --preset win32
python3 tests/wine/check_imports.py i686-w64-mingw32-objdump build-win32/bin/z8055.exe \
  build-win32/bin/Z8055d.dll build-win32/bin/z8055.dll

echo "== Packages"
tests/packages/check.sh build build-win32
