#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang, AddressSanitizer and UndefinedBehaviorSanitizer and
# runs each for a bounded time from its seed corpus.
#   scripts/fuzz.sh [SECONDS-PER-TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
command -v clang++ >/dev/null || scripts/install-deps.sh clang
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=(next_argument read_number driver board_files series poll_answer)
# The targets run side by side, one per core: each for its full time, the stage shorter.
run_target() {
  local target=$1 corpus="build-fuzz/corpus/$1" status=0
  mkdir -p "$corpus"
  "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=2048 -max_len=8192 "$corpus" "tests/fuzz/corpus/$target" \
    >"build-fuzz/fuzz_$target.log" 2>&1 || status=$?
  echo "$status" >"build-fuzz/fuzz_$target.status"
}
jobs=$(nproc)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" &
done
wait
failed=0
for target in "${targets[@]}"; do
  echo "== fuzz_$target for $seconds s"
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' "build-fuzz/fuzz_$target.log" || true
  if [ "$(cat "build-fuzz/fuzz_$target.status")" -ne 0 ]; then
    tail -40 "build-fuzz/fuzz_$target.log"
    echo "fuzzing: fuzz_$target found a fault"
    failed=$((failed + 1))
  fi
done
echo "fuzzing: $((${#targets[@]} - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
