#!/usr/bin/env bash
# Compares the cost of one `z8055 ea 0` run with a minimal C program that binds a shared
# library at start, reads the locale's decimal separator and writes one line:
# instructions under callgrind, and wall time with hyperfine. A benchmark, not a test.
#   bench/startup.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v valgrind >/dev/null && command -v hyperfine >/dev/null ||
  scripts/install-deps.sh valgrind hyperfine
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target z8055 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/lib"
cc -O2 -shared -fPIC bench/one.c -o "$work/lib/libone.so"
cc -O2 bench/minimal.c -o "$work/bin/minimal" -L"$work/lib" -lone \
  -Wl,-z,now -Wl,--enable-new-dtags -Wl,-rpath,'$ORIGIN/../lib'

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" >/dev/null 2>"$work/log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log"
}
program=$(instructions "$build/bin/z8055" ea 0)
minimal=$(instructions "$work/bin/minimal")
echo "instructions: z8055 ea 0 $program, minimal $minimal, ratio $(python3 -c "print(f'{$program/$minimal:.3f}')")"

hyperfine --warmup 50 --runs 1000 -N --export-json "$work/times.json" \
  "$build/bin/z8055 ea 0" "$work/bin/minimal" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
runs = {r["command"].split("/")[-1]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
z, m = runs["z8055 ea 0"], runs["minimal"]
print(f"wall time:    z8055 ea 0 {z*1e6:.0f} us, minimal {m*1e6:.0f} us, ratio {z/m:.3f}")
PY
