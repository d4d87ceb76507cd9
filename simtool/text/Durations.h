// Durations and board times as people write and read them: the commands of z8055-sim, its
// scenarios, the series it reads and the record it writes all take and give them alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "simboard/Signals.h"

inline constexpr std::int64_t kMicroseconds = 1000000;  // in a second
// The longest duration taken: 100,000 hours, a tenth of the latest board time.
inline constexpr std::int64_t kLongestDuration = BoardClock::kLatest / 10;

// A duration as people write it: "250ms", "2s", "1.5s", "3min", "2h", in whole microseconds.
// Answers what is wrong (not such a duration, finer than a microsecond, too long), or an
// empty text.
std::string ReadDuration(std::string_view text, std::int64_t& microseconds);

// "1.5 s", "250 ms", "10 min": a duration for people.
std::string DurationText(std::int64_t microseconds);

// Board seconds as the record writes them and a series gives them: "12.250000", with '.'
// whatever the locale.
std::string SecondsText(std::int64_t microseconds);
// The same read back: a decimal number of at most six decimals and at most
// kLongestDuration; false when `text` is not one.
bool ReadSeconds(std::string_view text, std::int64_t& microseconds);
