#!/usr/bin/env bash
# Makes the release artefacts with the release command, scripts/release.sh, and checks them:
# it names the Debian packages and the Windows ZIP it made; lintian finds no error or
# warning; every ELF file passes hardening-check; the packages unpack into a throw-away root
# where z8055 reads the simulated board through the private plug-in folder, z8055-sim works
# and the manual pages render; the ZIP holds the programs, both widths' DLLs, the README and
# the licence, and every Windows binary carries the project's version resource.
#   tests/packages/check.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
linux=$source/build windows=$source/build-win32
version=$(sed -n 's/^project(z8055 VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
passed=0 failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $1"; fi
}

made=$("$source/scripts/release.sh") || { echo "FAIL scripts/release.sh"; exit 1; }
echo "$made"
packages=("$linux"/z8055_*.deb "$linux"/libz8055-0_*.deb "$linux"/libz8055-dev_*.deb
          "$linux"/python3-z8055_*.deb)
archive="$windows/z8055-$version-win32.zip"
check "the release command names the four Debian packages and the ZIP, and nothing else" \
  test "$(sed -n 's/^  //p' <<<"$made" | sort)" = \
       "$(printf '%s\n' "${packages[@]}" "$archive" | sort)"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for package in "${packages[@]}"; do dpkg-deb -x "$package" "$root"; done
export Z8055_SIM_STATE="$root/board-state"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

check "lintian: no error and no warning" lintian --fail-on error,warning "${packages[@]}"
# The control-flow check is left out: Debian 12's C start-up files carry no CET marking.
# z8055 and libz8055.so.0 are checked without the fortify line: every copy their own code makes
# is bounded at compile time, so no checked function is called, and the only unchecked
# calls come from the C++ run-time linked into them (see the README).
while IFS= read -r file; do
  options=(--nocfprotection)
  case "$file" in */usr/bin/z8055|*/libz8055.so.*) options+=(--nofortify) ;; esac
  check "hardening-check ${options[*]} ${file#"$root"}" \
    bash -c '"$@" >/dev/null || { "$@"; false; }' _ hardening-check "${options[@]}" "$file"
done < <(find "$root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print)
check "the programs' package depends on the C library only" \
  test "$(dpkg-deb -f "${packages[0]}" Depends)" = "libc6 (>= 2.34)"
check "installed z8055 reads the simulated board from the plug-in folder" \
  test "$(cd / && "$root/usr/bin/z8055" ea 0 | od -An -c | tr -s ' ')" = " 1 2 8 \r \n"
check "the device library is a plug-in in the private folder" \
  test -f "$root/usr/lib/$multiarch/z8055/libz8055d.so"
check "installed z8055-sim shows the board" \
  bash -c "'$root/usr/bin/z8055-sim' show | grep -q '^board  *plugged in'"
check "installed z8055-sim carries the project's version" \
  test "$("$root/usr/bin/z8055-sim" --version)" = "z8055-sim $version"
check "installed z8055-server carries the project's version" \
  test "$("$root/usr/bin/z8055-server" --version)" = "z8055-server $version"
check "installed z8055 reaches installed z8055-server through the network client" \
  bash -c "'$root/usr/bin/z8055-server' --port 0 > '$root/server-address' & server=\$!
           trap 'kill \$server' EXIT
           for _ in \$(seq 100); do [ -s '$root/server-address' ] && break; sleep 0.05; done
           test -f '$root/usr/lib/$multiarch/z8055/libz8055net.so' &&
           test \"\$(Z8055_BOARD=\$(head -n 1 '$root/server-address') '$root/usr/bin/z8055' ea 0 |
                   od -An -c | tr -s ' ')\" = ' 1 2 8 \\r \\n'"
check "the public library has its SONAME, its link and its header" \
  bash -c "objdump -p '$root/usr/lib/$multiarch/libz8055.so.0' | grep -q 'SONAME *libz8055.so.0' &&
           test \"\$(readlink '$root/usr/lib/$multiarch/libz8055.so')\" = libz8055.so.0 &&
           test -f '$root/usr/include/z8055.h'"
check "the README and the examples are installed with the programs" \
  test -f "$root/usr/share/doc/z8055/README.md" -a -f "$root/usr/share/doc/z8055/examples/vba/Z8055.bas" \
    -a -f "$root/usr/share/doc/z8055/examples/python/logger.py"
check "pkg-config finds the library in the development package" \
  test "$(PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --modversion z8055)" = "$version"
check "CMake's package file is in the development package" \
  test -f "$root/usr/lib/$multiarch/cmake/z8055/z8055Config.cmake"
check "the Python package reads the simulated board through the installed library" \
  test "$(PYTHONPATH="$root/usr/lib/python3/dist-packages" \
          Z8055_LIBRARY="$root/usr/lib/$multiarch/libz8055.so.0" \
          /usr/bin/python3 -c 'import z8055; print(z8055.Board().analog_input(1))')" = 128
for page in z8055 z8055-sim z8055-server; do
  check "man $page renders without a warning" \
    bash -c "test -z \"\$(zcat '$root/usr/share/man/man1/$page.1.gz' | groff -ww -z -man 2>&1)\" &&
             MANWIDTH=80 man -l '$root/usr/share/man/man1/$page.1.gz' | grep -q '^NAME'"
done

contents=$(python3 -c "import sys, zipfile; print('\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))" \
  "$archive")
for file in bin/z8055.exe bin/Z8055d.dll bin/z8055-sim.exe bin/z8055.dll bin/z8055-server.exe \
            bin/Z8055net.dll bin-64-bit/z8055.dll bin-64-bit/Z8055d.dll bin-64-bit/Z8055net.dll \
            python/z8055/__init__.py examples/vba/Z8055.bas README-windows.txt LICENSE \
            LICENSE-cpp-httplib.txt; do
  check "the Windows ZIP holds $file" grep -q "/$file\$" <<<"$contents"
done
check "the DLLs of bin-64-bit are 64-bit ones, those of bin 32-bit ones" \
  python3 - "$archive" <<'PY'
import struct, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
for name in archive.namelist():
    if name.endswith(".dll") or name.endswith(".exe"):
        data = archive.read(name)
        machine = struct.unpack_from("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4)[0]
        expected = 0x8664 if "/bin-64-bit/" in name else 0x14C
        if machine != expected:
            sys.exit(f"{name}: machine {machine:#x}, expected {expected:#x}")
PY
check "the Windows binaries carry the version resource" \
  python3 "$here/version_resource.py" "$version" z8055 "$windows"/bin/z8055.exe \
    "$windows"/bin/Z8055d.dll "$windows"/bin/z8055.dll "$windows"/bin/z8055-sim.exe \
    "$windows"/bin/z8055-server.exe "$windows"/bin/Z8055net.dll

echo "$passed passed, $failed failed"
test "$failed" -eq 0
