#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
#   scripts/install-deps.sh [--build-only | --windows] [EXTRA-PACKAGE...]
# Then it fetches cpp-httplib (scripts/fetch-httplib.sh) and, for the Windows builds,
# yaml-cpp's sources (scripts/fetch-yaml-cpp.sh).
# --build-only installs what building z8055 needs and nothing for the tests; --windows adds
# the MinGW-w64 cross compilers and Wine, 64-bit and 32-bit, to the test packages.
set -euo pipefail

packages=(cmake ninja-build g++ nlohmann-json3-dev libasio-dev libcli11-dev libyaml-cpp-dev curl
          ca-certificates
          dpkg-dev xz-utils patch)
case "${1:-}" in
  --build-only) shift ;;
  *)
    packages+=(libgtest-dev googletest python3 locales clang libclang-rt-14-dev clang-tidy
               cppcheck binutils groff-base man-db lintian devscripts file tmux
               chromium chromium-driver python3-selenium python3-pyvisa python3-pyvisa-py
               lxi-tools python3-pip python3-venv python3-setuptools pkg-config iproute2
               sigrok-cli gtkwave)
    if [ "${1:-}" = --windows ]; then
      shift
      packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
                 binutils-mingw-w64-x86-64 wine wine64 wine32:i386)
    fi
    ;;
esac
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # 32-bit Wine comes from the i386 architecture.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

"$(dirname "$0")/fetch-httplib.sh"
"$(dirname "$0")/fetch-yaml-cpp.sh"
