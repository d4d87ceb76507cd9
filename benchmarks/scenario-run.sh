#!/usr/bin/env bash
# What a scenario's run costs its host. A benchmark, not a test.
# A host makes 300 `z8055 ea 0` runs on a virtual clock with a step of 5 ms: alone, and under
# `z8055-sim run` with a scenario that looks a thousand times over its life (`for`), and with
# one that only waits (`wait`). Prints the median wall time of each over five rounds, and
# the ratios to the host alone.
#   benchmarks/scenario-run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target z8055 z8055d z8055-sim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$build/bin:$PATH"
unset Z8055_BOARD
host="$work/host.sh"
printf 'for i in $(seq 300); do z8055 ea 0 >/dev/null; done\n' >"$host"
# 300 runs of two steps each (OpenDevice and the reading): 3 s of board time.
cat >"$work/for.yaml" <<'EOF'
setup: [clock virtual --step 5ms]
steps:
  - expect: {ain1: 128, for: 3s}
EOF
cat >"$work/wait.yaml" <<'EOF'
setup: [clock virtual --step 5ms]
steps:
  - wait: 3s
  - expect: {ain1: 128}
EOF

seconds() { python3 -c "import time; print(time.monotonic())"; }
alone() {
  Z8055_SIM_STATE="$work/alone/board" z8055-sim reset >/dev/null
  Z8055_SIM_STATE="$work/alone/board" z8055-sim clock virtual --step 5ms >/dev/null
  Z8055_SIM_STATE="$work/alone/board" sh "$host"
}
under() { z8055-sim run "$work/$1.yaml" -- sh "$host" >"$work/report"; }
timed() {
  local start end
  start=$(seconds)
  "$@"
  end=$(seconds)
  python3 -c "print($end - $start)"
}
median() { sort -g | sed -n 3p; }

mkdir -p "$work/alone"
for round in 1 2 3 4 5; do
  timed alone >>"$work/alone.times"
  timed under for >>"$work/for.times"
  timed under wait >>"$work/wait.times"
done
a=$(median <"$work/alone.times")
f=$(median <"$work/for.times")
w=$(median <"$work/wait.times")
python3 -c "print(f'wall time (median of 5): the host alone {$a:.2f} s; under a run with a for '
              f'{$f:.2f} s ({$f / $a:.2f}x), with a wait {$w:.2f} s ({$w / $a:.2f}x)')"
