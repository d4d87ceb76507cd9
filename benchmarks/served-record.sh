#!/usr/bin/env bash
# How late z8055-sim record --board polls a served board. A benchmark, not a test.
# A z8055-server on loopback serves the simulated board; a record polls it every 10 ms for 8 s
# (801 lines, a run of each poll's ten calls fitting the board's log of calls). Each poll's
# OpenDevice is logged with its wall time: a poll's lateness is its time less k x 10 ms, against
# the earliest such (the record's start is not logged). Prints the worst, mean and median
# lateness, and how many lines were late (more than one period: not polled). The machine's
# load (uptime) is printed with them: other processes delay the polls.
#   benchmarks/served-record.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
cmake --build "$build" --target z8055-sim z8055-server z8055d >/dev/null

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
export Z8055_SIM_STATE="$work/state"
"$build/bin/z8055-sim" show >/dev/null  # creates the board
"$build/bin/z8055-server" --port 0 --library "$(echo "$build"/lib/*/z8055/libz8055d.so)" \
  >"$work/address" &
server=$!
while [ ! -s "$work/address" ]; do sleep 0.05; done
address=$(head -n 1 "$work/address")

uptime
for run in $(seq "$runs"); do
  began=$(date +%s%6N)
  Z8055_SIM_STATE="$work/own" "$build/bin/z8055-sim" record "$work/record.csv" \
    --board "$address" --every 10ms --for 8s
  "$build/bin/z8055-sim" log -n 20000 --json >"$work/log.json"
  python3 - "$work/record.csv" "$work/log.json" "$run" "$began" <<'PY'
import json, statistics, sys
record, log, run, began = sys.argv[1:]
with open(record) as file:
    lines = [line.rstrip("\n").split(",") for line in file][1:]
with open(log) as file:
    calls = [json.loads(line) for line in file]
opened = [call["time_us"] for call in calls
          if call.get("function") == "OpenDevice" and call["time_us"] >= int(began)]
polled = [k for k, line in enumerate(lines) if line[-1] == "ok"]
assert len(polled) == len(opened), (len(polled), len(opened))
# Against the earliest poll, the one nearest its time: the record's start is not logged.
base = min(at - k * 10000 for k, at in zip(polled, opened))
lateness = [at - k * 10000 - base for k, at in zip(polled, opened)]
late = sum(1 for line in lines if line[-1] == "late")
print(f"run {run}: {len(lines)} lines, {late} late (not polled); lateness of the polls: worst "
      f"{max(lateness) / 1000:.2f} ms, mean {statistics.mean(lateness) / 1000:.3f} ms, "
      f"median {statistics.median(lateness) / 1000:.3f} ms")
PY
done
