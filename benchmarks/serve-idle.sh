#!/usr/bin/env bash
# What an idle `z8055-sim serve` costs: the share of one core it uses over a quiet stretch
# with one page open (one event stream), from the process's user and system time. A
# benchmark, not a test.
#   benchmarks/serve-idle.sh [build-dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-30}
cmake --build "$build" --target z8055-sim >/dev/null

work=$(mktemp -d)
export Z8055_SIM_STATE="$work/state"
"$build/bin/z8055-sim" serve --port 0 >"$work/url" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
while [ ! -s "$work/url" ]; do sleep 0.1; done
curl -s -N "$(head -1 "$work/url")api/events" >/dev/null &
page=$!
sleep 3  # the page's other connections close after their keep-alive time

ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
before=$(ticks)
sleep "$seconds"
after=$(ticks)
kill $page
hertz=$(getconf CLK_TCK)
awk -v used=$((after - before)) -v hz="$hertz" -v s="$seconds" \
  'BEGIN { printf "idle serve, one page open: %.3f%% of a core over %d s (%d ticks of 1/%d s)\n", 100 * used / hz / s, s, used, hz }'
