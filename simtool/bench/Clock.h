// The board's clock, as `z8055-sim clock` sets it: the wall clock, or a virtual clock that
// moves only when advanced and by its step at every device call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "simtool/bench/Change.h"

struct ClockChange {
  enum What { Real, Virtual, Advance } what = Real;
  std::int64_t duration = 0;  // Virtual: the step; Advance: how far, in microseconds
};

// `real`, `virtual [--step DURATION]` or `advance DURATION` (the words after "clock"). Answers
// what is wrong, or an empty text.
std::string ReadClockChange(std::span<const std::string_view> words, ClockChange& change);

// Sets the clock. The signals and wires go on from where they are; an advance is refused on
// the wall clock and past BoardClock::kLatest.
ChangeOutcome ApplyClockChange(const ClockChange& change);
