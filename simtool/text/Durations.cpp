// Durations and board times as text.
#include "simtool/text/Durations.h"

#include <cstdio>
#include <iterator>

namespace {

struct Unit {
  std::string_view name;
  std::int64_t microseconds;
};
constexpr Unit kUnits[] = {
    {"ms", 1000}, {"s", kMicroseconds}, {"min", 60 * kMicroseconds}, {"h", 3600 * kMicroseconds}};

// A decimal number with an optional fraction, as a whole number and its count of decimals.
bool ReadDecimal(std::string_view text, std::int64_t& digits, int& decimals) {
  digits = 0;
  decimals = -1;
  int count = 0;
  if (text.empty() || text.front() == '.') return false;
  for (const char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9' || ++count > 15) return false;
    digits = digits * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
  }
  if (decimals < 0) decimals = 0;
  return count > 0;
}

}  // namespace

std::string ReadDuration(std::string_view text, std::int64_t& microseconds) {
  std::string problem =
      "a duration is written 250ms, 2s, 1.5s, 3min or 2h, not '" + std::string(text) + "'";
  for (const Unit& unit : kUnits) {
    if (text.size() <= unit.name.size() || !text.ends_with(unit.name)) continue;
    const std::string_view number = text.substr(0, text.size() - unit.name.size());
    if (number.back() < '0' || number.back() > '9') continue;  // "2.min" and the like
    std::int64_t digits = 0;
    int decimals = 0;
    if (!ReadDecimal(number, digits, decimals)) return problem;
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    if (digits > kLongestDuration / unit.microseconds * scale) {
      return "a duration is at most " + DurationText(kLongestDuration) + ", not '" +
             std::string(text) + "'";
    }
    const std::int64_t scaled = digits * unit.microseconds;
    if (scaled % scale != 0) {
      std::string finer = "a duration is whole microseconds, not '";
      finer.append(text).append("'");
      return finer;
    }
    microseconds = scaled / scale;
    return {};
  }
  return problem;
}

std::string DurationText(std::int64_t microseconds) {
  // In the largest unit that holds it whole: "2 h", "90 s", "250 ms"; else in seconds.
  if (microseconds == 0) return "0 s";
  for (auto unit = std::rbegin(kUnits); unit != std::rend(kUnits); ++unit) {
    if (microseconds != 0 && microseconds % unit->microseconds == 0) {
      return std::to_string(microseconds / unit->microseconds) + " " + std::string(unit->name);
    }
  }
  char text[48];
  if (microseconds < kMicroseconds) {
    std::snprintf(text, sizeof text, "%g ms", static_cast<double>(microseconds) / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.6g s", static_cast<double>(microseconds) / kMicroseconds);
  }
  return text;
}

std::string SecondsText(std::int64_t microseconds) {
  // A time before board time 0 (a fault's start moved back with the clock) keeps its sign
  // ahead of both parts.
  const unsigned long long size = microseconds < 0
                                      ? 0ULL - static_cast<unsigned long long>(microseconds)
                                      : static_cast<unsigned long long>(microseconds);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%06llu", microseconds < 0 ? "-" : "",
                size / kMicroseconds, size % kMicroseconds);
  return text;
}

bool ReadSeconds(std::string_view text, std::int64_t& microseconds) {
  std::int64_t digits = 0;
  int decimals = 0;
  if (!ReadDecimal(text, digits, decimals) || decimals > 6) return false;
  for (int i = decimals; i < 6; ++i) {
    // Fifteen digits of whole seconds are more microseconds than an int64_t holds.
    if (digits > kLongestDuration) return false;
    digits *= 10;
  }
  microseconds = digits;
  return microseconds <= kLongestDuration;
}
