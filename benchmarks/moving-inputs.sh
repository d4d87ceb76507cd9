#!/usr/bin/env bash
# What inputs that move cost. A benchmark, not a test.
#  1. z8055 ea 0 on an analog input that a sine, and then a wire with a lag, drives, against
#     the same read of a still input: instructions under callgrind.
#  2. z8055 ea 1 with a series of 10 million points (a day at 10 ms) on analog input 1,
#     against the same read of a still board: instructions.
#  3. z8055 ea 2 (counter 1) on a 1 kHz square after clock advance 24h, against after
#     clock advance 1s: instructions.
#  4. The thermostat example under its scenario, ten minutes of board time on a virtual
#     clock: wall time.
#   benchmarks/moving-inputs.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v valgrind >/dev/null || scripts/install-deps.sh valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target z8055 z8055d z8055-sim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export Z8055_SIM_STATE="$work/state"
sim="$build/bin/z8055-sim"

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
    >/dev/null 2>"$work/log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log"
}
ratio() { python3 -c "print(f'{$1/$2:.3f}')"; }
fresh() { "$sim" reset; "$build/bin/z8055" ea 0 >/dev/null; }

fresh
still=$(instructions "$build/bin/z8055" ea 0)
"$sim" signal ain 1 sine --period 1s
sine=$(instructions "$build/bin/z8055" ea 0)
fresh
"$sim" wire dout 1 ain 1 --gain 100 --offset 20 --lag 30s
"$build/bin/z8055" sb 0 1 >/dev/null
wired=$(instructions "$build/bin/z8055" ea 0)
echo "instructions: z8055 ea 0 on a still input $still, with a sine $sine (ratio" \
  "$(ratio "$sine" "$still")), with a wire and a lag $wired (ratio $(ratio "$wired" "$still"))"

fresh
still=$(instructions "$build/bin/z8055" ea 1)
awk 'BEGIN { print "t_s,ain1"; for (i = 0; i < 10000000; i++) printf "%d.%02d,%d\n", i / 100, i % 100, i % 256 }' \
  >"$work/day.csv"
"$sim" signal ain 1 file "$work/day.csv"
"$build/bin/z8055" ea 1 >/dev/null
day=$(instructions "$build/bin/z8055" ea 1)
echo "instructions: z8055 ea 1 on a still board $still, with a day's series on ain 1 $day" \
  "(ratio $(ratio "$day" "$still"))"

counter_after() {
  fresh
  "$sim" clock virtual
  "$sim" signal din 1 square --period 1ms
  "$sim" clock advance "$1"
  instructions "$build/bin/z8055" ea 2
}
second=$(counter_after 1s)
day=$(counter_after 24h)
echo "instructions: z8055 ea 2 on a 1 kHz square after 1 s $second, after 24 h $day" \
  "(ratio $(ratio "$day" "$second"))"

started=$(date +%s.%N)
(cd examples/thermostat && PATH="$PWD/../../$build/bin:$PATH" \
  "../../$sim" run thermostat.yaml >"$work/report")
ended=$(date +%s.%N)
grep -q PASSED "$work/report"
echo "wall time:    the thermostat's scenario, 10 min of board time:" \
  "$(python3 -c "print(f'{$ended - $started:.1f}')") s"
