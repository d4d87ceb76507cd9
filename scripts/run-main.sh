#!/usr/bin/env bash
# Builds z8055 with its stand-in device library and reads analog input 1: z8055 ea 0.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build-only
cmake -S . -B build -G Ninja -DZ8055_BUILD_TESTS=OFF >/dev/null
cmake --build build
build/bin/z8055 ea 0
