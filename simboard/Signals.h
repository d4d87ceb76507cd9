// Board time and the signals that move inputs without a person: pure functions of a signal
// and a board time, so that every process reading the board at the same board time sees the
// same value, and no process has to run for an input to move.
//
// Board time is in whole microseconds. A signal's own time t runs from the board time at which
// it was set; with x = t / period + phase and u = x - floor(x) (the part of the period done),
// in codes (a digital input counts 0 or 1, and is on at 0.5 and above):
//   sine      middle + half * sin(2 pi x)                 starts at the middle, rising
//   square    high while u < duty, else low               starts high
//   triangle  middle + half * tri(u): 4u, 2 - 4u, 4u - 4  starts at the middle, rising
//   sawtooth  low + (high - low) * u                      starts low, rising
//   noise     low + (high - low) * r(seed, floor(t / period)), r uniform in [0, 1)
// where middle = (low + high) / 2 and half = (high - low) / 2. A value is rounded to the
// nearest code, halves up.
#pragma once

#include <cstdint>

enum class Shape : std::uint8_t { None, Sine, Square, Triangle, Sawtooth, Noise };

// The shapes by their names on the command line and in the state file, in Shape's order.
inline constexpr const char* kShapeNames[] = {"none",     "sine",     "square",
                                              "triangle", "sawtooth", "noise"};

struct Signal {
  Shape shape = Shape::None;
  std::int64_t since = 0;   // the board time it was set at, in microseconds
  std::int64_t low = 0;     // in thousandths of a code
  std::int64_t high = 0;    // in thousandths of a code
  std::int64_t period = 0;  // in microseconds; for noise, how long each value holds
  std::int64_t phase = 0;   // in millionths of a period
  std::int64_t duty = 0;    // in millionths of a period (square)
  std::int64_t seed = 0;    // noise: the same seed gives the same values at the same times

  bool active() const { return shape != Shape::None; }
  bool operator==(const Signal&) const = default;
};

inline constexpr std::int64_t kMillionths = 1000000;
inline constexpr std::int64_t kThousandths = 1000;

// The signal's value at board time `at`, in codes, before rounding.
double SignalValue(const Signal& signal, std::int64_t at);

// The value rounded to the nearest code and kept within 0..`highest`.
std::int32_t SignalCode(const Signal& signal, std::int64_t at, std::int32_t highest);

// The rising edges of a digital input that follows `signal` (a periodic shape), between the
// board times `from` (excluded) and `to` (included): counted in constant time, however long
// the interval.
std::int64_t RisingEdges(const Signal& signal, std::int64_t from, std::int64_t to);

// The board's clock: the wall clock, or a virtual one that moves only when told to, and by
// `step` at every call of the device library that reads or changes the board.
struct BoardClock {
  bool isVirtual = false;
  std::int64_t now = 0;   // virtual board time, in microseconds
  std::int64_t step = 0;  // in microseconds; 0: none

  bool operator==(const BoardClock&) const = default;
};
