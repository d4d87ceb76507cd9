#!/usr/bin/env bash
# Builds the Debian package and the Windows ZIP and checks them: the package unpacks into a
# throw-away root where z8055 reads the simulated board and z8055-sim and the manual pages
# work; the ZIP holds the Windows programs, the DLLs and the README.
#   tests/packages/check.sh LINUX-BUILD-DIR WIN32-BUILD-DIR
set -uo pipefail
linux=$1 windows=$2
passed=0 failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $1"; fi
}

(cd "$linux" && rm -f ./*.deb && cpack -G DEB >/dev/null)
package=$(ls "$linux"/z8055_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$package" "$root"
export Z8055_SIM_STATE="$root/board-state"

check "the package depends on the C library only" \
  test "$(dpkg-deb -f "$package" Depends)" = "libc6 (>= 2.34)"
check "installed z8055 reads the simulated board" \
  test "$(cd / && "$root/usr/bin/z8055" ea 0 | od -An -c | tr -s ' ')" = " 1 2 8 \r \n"
check "installed z8055-sim carries the project's version" \
  bash -c "'$root/usr/bin/z8055-sim' --version | grep -qx 'z8055-sim [0-9.]*'"
check "the library and its header are installed" \
  test -f "$root/usr/lib/libz8055.so" -a -f "$root/usr/include/z8055.h"
for page in z8055 z8055-sim; do
  check "man $page renders without a warning" \
    bash -c "test -z \"\$(groff -ww -z -man '$root/usr/share/man/man1/$page.1' 2>&1)\" &&
             MANWIDTH=80 man -l '$root/usr/share/man/man1/$page.1' | grep -q '^NAME'"
done

(cd "$windows" && rm -f ./*.zip && cpack -G ZIP >/dev/null)
archive=$(ls "$windows"/z8055-*-win32.zip)
contents=$(python3 -c "import sys, zipfile; print('\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))" \
  "$archive")
for file in bin/z8055.exe bin/Z8055d.dll bin/z8055-sim.exe bin/z8055.dll README-windows.txt; do
  check "the Windows ZIP holds $file" grep -q "/$file\$" <<<"$contents"
done

echo "$passed passed, $failed failed"
test "$failed" -eq 0
