#!/usr/bin/env bash
# clang-tidy (with the project's .clang-tidy) and cppcheck on the project's own code.
#   scripts/static-analysis.sh [build-dir]   (a configured Linux build tree)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v clang-tidy >/dev/null && command -v cppcheck >/dev/null ||
  scripts/install-deps.sh clang-tidy cppcheck
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
sources=(app/*.cpp board/*.cpp stdentry/*.cpp device/*.cpp simboard/*.cpp simtool/*.cpp simtool/*/*.cpp
         netboard/*.cpp server/*.cpp
         platform/Posix*.cpp)
# Clang needs more constant-evaluation steps than its default for the number reader's limit.
# GCC-only warning options of the build (such as -Wno-maybe-uninitialized) are not clang's.
# A file at a time on every core: the slowest stage of the run otherwise. xargs fails when any
# file does.
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet --extra-arg=-fconstexpr-steps=50000000 \
    --extra-arg=-Wno-unknown-warning-option 2>/dev/null
cppcheck -j "$(nproc)" --enable=warning,performance,portability --std=c++20 --error-exitcode=1 \
  --quiet --inline-suppr -I . "${sources[@]}"
echo "static analysis: 2 passed, 0 failed"
