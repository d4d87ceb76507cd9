#!/usr/bin/env bash
# What z8055-server costs. A benchmark, not a test.
#  1. A z8055 ea 0 run through a server on loopback against the same run on the local simulated
#     board: wall time, the two runs taken in pairs, medians.
#  2. One client's queries per second, each a full round trip: *IDN? with lxi benchmark (from
#     Debian's lxi-tools), and ANAL:INP? 1 through a device library that does nothing.
#  3. The simulated board's own cost with Z8055_BOARD unset: instructions of z8055 ea 0.
#   benchmarks/network.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v valgrind >/dev/null && command -v lxi >/dev/null || scripts/install-deps.sh valgrind lxi-tools
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target z8055 z8055d z8055_netboard z8055-server >/dev/null

work=$(mktemp -d)
servers=()
trap 'kill "${servers[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/nothing"
c++ -O2 -shared -fPIC -I. benchmarks/nothing.cpp -o "$work/nothing/libz8055d.so"
c++ -O2 -I. -DASIO_STANDALONE benchmarks/scpi_rate.cpp -o "$work/scpi_rate" -lpthread
export Z8055_SIM_STATE="$work/state"
"$build/bin/z8055" ea 0 >/dev/null  # the first run creates the simulated board's state

# Two servers: on the simulated board, and on a library that does nothing.
"$build/bin/z8055-server" --port 0 --library "$(echo "$build"/lib/*/z8055/libz8055d.so)" \
  >"$work/board-address" &
servers+=($!)
"$build/bin/z8055-server" --port 0 --library "$work/nothing/libz8055d.so" >"$work/nothing-address" &
servers+=($!)
address() {  # the address a server printed, once it has
  while [ ! -s "$1" ]; do sleep 0.05; done
  head -n 1 "$1"
}
board=$(address "$work/board-address")
nothing=$(address "$work/nothing-address")

python3 - "$build/bin/z8055" "$board" <<'PY'
import os, statistics, subprocess, sys, time
program, address = sys.argv[1:]
local, remote = [], []
for _ in range(500):
    for env, times in ((dict(os.environ), local), (dict(os.environ, Z8055_BOARD=address), remote)):
        started = time.perf_counter()
        subprocess.run([program, "ea", "0"], env=env, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - started)
l, r = statistics.median(local), statistics.median(remote)
print(f"wall time:    z8055 ea 0 through a server {r*1e6:.0f} us, on the local simulated board "
      f"{l*1e6:.0f} us, ratio {r/l:.2f} (medians of 500 pairs)")
PY

idn=$(lxi benchmark -a 127.0.0.1 -p "${nothing##*:}" -r -c 20000 | sed -n 's/.*Result: \([0-9.]*\).*/\1/p')
echo "round trips:  *IDN? with lxi benchmark: $idn per second"
echo "round trips:  ANAL:INP? 1 on a library that does nothing: $("$work/scpi_rate" "${nothing##*:}" 20000 "ANAL:INP? 1") per second"

instructions=$(valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  "$build/bin/z8055" ea 0 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
echo "instructions: z8055 ea 0 on the simulated board, Z8055_BOARD unset: $instructions"
