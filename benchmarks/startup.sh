#!/usr/bin/env bash
# What one `z8055 ea 0` run costs. A benchmark, not a test.
#  1. The program itself, bound to a device library that does nothing, against a minimal C
#     program that binds a one-function library at start, reads the locale's decimal
#     separator and writes one line: instructions under callgrind and wall time (hyperfine).
#  2. The simulated board, with its log of calls, against the library that does nothing:
#     instructions.
#  3. On the simulated board, a write run (z8055 sa 1 100) against a read run (z8055 ea 0):
#     wall time (hyperfine).
#   benchmarks/startup.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v valgrind >/dev/null && command -v hyperfine >/dev/null ||
  scripts/install-deps.sh valgrind hyperfine
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target z8055 z8055d >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/lib" "$work/nothing"
cc -O2 -shared -fPIC benchmarks/one.c -o "$work/lib/libone.so"
cc -O2 benchmarks/minimal.c -o "$work/bin/minimal" -L"$work/lib" -lone \
  -Wl,-z,now -Wl,--enable-new-dtags -Wl,-rpath,'$ORIGIN/../lib'
c++ -O2 -shared -fPIC -I. benchmarks/nothing.cpp -o "$work/nothing/libz8055d.so"
export Z8055_SIM_STATE="$work/state"
"$build/bin/z8055" ea 0 >/dev/null  # the first run creates the simulated board's state

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
    >/dev/null 2>"$work/log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log"
}
ratio() { python3 -c "print(f'{$1/$2:.3f}')"; }

program=$(LD_LIBRARY_PATH="$work/nothing" instructions "$build/bin/z8055" ea 0)
minimal=$(instructions "$work/bin/minimal")
simulated=$(instructions "$build/bin/z8055" ea 0)
echo "instructions: z8055 ea 0 $program, minimal program $minimal, ratio $(ratio "$program" "$minimal")"

LD_LIBRARY_PATH="$work/nothing" hyperfine --warmup 50 --runs 1000 -N \
  --export-json "$work/times.json" "$build/bin/z8055 ea 0" "$work/bin/minimal" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
z, m = (r["mean"] for r in json.load(open(sys.argv[1]))["results"])
print(f"wall time:    z8055 ea 0 {z*1e6:.0f} us, minimal program {m*1e6:.0f} us, ratio {z/m:.3f}")
PY
echo "instructions: z8055 ea 0 on the simulated board $simulated, on a library doing nothing" \
  "$program, ratio $(ratio "$simulated" "$program")"

hyperfine --warmup 50 --runs 1000 -N --export-json "$work/writes.json" \
  "$build/bin/z8055 sa 1 100" "$build/bin/z8055 ea 0" >/dev/null
python3 - "$work/writes.json" <<'PY'
import json, sys
w, r = (r["mean"] for r in json.load(open(sys.argv[1]))["results"])
print(f"simulated board, wall time: write run (sa 1 100) {w*1e6:.0f} us, read run (ea 0) "
      f"{r*1e6:.0f} us, ratio {w/r:.3f}")
PY
