#!/usr/bin/env bash
# The library as a host program's build sees it once installed: the C example built with
# pkg-config, and with CMake's find_package(z8055), against a copy of the installation in a
# folder of its own; both run on the simulated board.
#   tests/library/installed.sh BUILD-DIR SOURCE-DIR WORK-DIR
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(echo "$work"/prefix/lib/*/libz8055.so)")
export Z8055_SIM_STATE="$work/board" LD_LIBRARY_PATH="$libdir"
expected="Davoveve Z8055 
EA 1 (0..255): 128
compteur EB1: 0
analog output 1 reads back 200
analog output 2 reads back 128 (2.5098 V)
sortie binaire 3 reads back 1
2e17 V refused, output 1 still 200"
passed=0 failed=0
check() {  # check NAME PROGRAM
  if [ "$("$2")" = "$expected" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $1"; fi
}

# shellcheck disable=SC2046  # the flags are words
cc "$source/examples/library/read_back.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs z8055) -lm -o "$work/pkg-config"
check "built with pkg-config" "$work/pkg-config"

cmake -S "$source/examples/library" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
check "built with find_package(z8055)" "$work/cmake/read_back"
echo "$passed passed, $failed failed"
test "$failed" -eq 0
