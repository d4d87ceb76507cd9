#!/usr/bin/env bash
# What grading side by side costs beside running each pair alone. A benchmark, not a test.
# 30 hosts (15 copies of the thermostat's C host, examples/thermostat/thermostat.c, and 15 of
# a thermostat in shell that starts z8055 for each operation) against 10 scenarios (the
# thermostat's, with lags from 5 s to 14 s): first each of the 300 runs alone, one after the
# other, then `z8055-sim grade` with --jobs 1 and with --jobs N (default: the cores). Prints,
# for each, the wall time of grade, the sum of the runs alone divided by the jobs, their ratio
# (1.00: grading costs nothing beyond the runs and sharing the cores), and runs per second.
#   benchmarks/grade.sh [build-dir] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
jobs=${2:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZ8055_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target z8055 z8055d z8055-sim z8055-thermostat >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$build/bin:$PATH"
unset Z8055_BOARD
mkdir "$work/hosts"
for n in $(seq -w 1 15); do
  cp "$build/bin/z8055-thermostat" "$work/hosts/c$n"
  cat >"$work/hosts/sh$n" <<'EOF'
#!/bin/sh
# The thermostat in shell: the heater on below 95, off above 105.
while :; do
  t=$(z8055 ea 0 | tr -d '\r')
  if [ "$t" -lt 95 ]; then z8055 sb 0 1; elif [ "$t" -gt 105 ]; then z8055 sb 0 0; fi >/dev/null
done
EOF
  chmod +x "$work/hosts/sh$n"
done
for lag in $(seq 5 14); do
  cat >"$work/lag$lag.yaml" <<EOF
setup:
  - clock virtual --step 100ms
  - set ain 1 20
  - wire dout 1 ain 1 --gain 200 --offset 20 --lag ${lag}s
steps:
  - expect: {dout1: 1, within: 1s}
  - expect: {ain1: {min: 90, max: 110}, within: 20s}
  - expect: {ain1: {min: 85, max: 115}, for: 5s}
EOF
done

alone=0
failed=0
for host in "$work"/hosts/*; do
  for scenario in "$work"/lag*.yaml; do
    start=$EPOCHREALTIME
    z8055-sim run "$scenario" -- "$host" >/dev/null 2>&1 || failed=$((failed + 1))
    alone=$(python3 -c "print($alone + $EPOCHREALTIME - $start)")
  done
done
# Grade once with one job, which tells grade's own cost beside the runs alone, and once with N,
# which tells how well the runs share the cores (on a machine whose cores others use too, less
# than N of them are there to share).
for n in 1 "$jobs"; do
  rm -rf "$work/results"
  start=$EPOCHREALTIME
  status=0
  z8055-sim grade "$work"/lag*.yaml --hosts "$work/hosts" --command '{}' --jobs "$n" \
    --out "$work/results" >"$work/table" || status=$?
  side=$(python3 -c "print($EPOCHREALTIME - $start)")
  if [ "$status" -ne 0 ]; then
    echo "warning: grade --jobs $n ended with status $status" >&2
    tail -1 "$work/table" >&2
  fi
  python3 -c "
alone, side, jobs = $alone, $side, $n
print(f'300 runs: alone {alone:.1f} s in all, / {jobs} jobs = {alone / jobs:.1f} s; '
      f'grade --jobs {jobs} {side:.1f} s; ratio {side / (alone / jobs):.2f}; '
      f'{300 / side:.1f} runs/s')"
done
if [ "$failed" -ne 0 ]; then echo "warning: $failed runs alone did not pass" >&2; fi
