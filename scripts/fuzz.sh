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
for target in next_argument read_number driver board_files series poll_answer; do
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "== fuzz_$target for $seconds s"
  set +e
  "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=2048 -max_len=8192 "$corpus" "tests/fuzz/corpus/$target" \
    >"build-fuzz/fuzz_$target.log" 2>&1
  status=$?
  set -e
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' "build-fuzz/fuzz_$target.log"
  if [ "$status" -ne 0 ]; then
    tail -40 "build-fuzz/fuzz_$target.log"
    echo "fuzzing: fuzz_$target found a fault"
    exit 1
  fi
done
echo "fuzzing: 5 passed, 0 failed"
