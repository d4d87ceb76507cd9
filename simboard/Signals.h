// Board time, and the signals and wires that move inputs without a person: pure functions of
// what was set and of a board time, so that every process reading the board at the same board
// time sees the same value, and no process has to run for an input to move.
//
// Board time is in whole microseconds. A signal's own time t runs from the board time at which
// it was set; with x = t / period + phase and u = x - floor(x) (the part of the period done),
// in codes (a digital input counts 0 or 1, and is on at 0.5 and above):
//   sine      middle + half * sin(2 pi x)                 starts at the middle, rising
//   square    high while u < duty, else low               starts high
//   triangle  middle + half * tri(u): 4u, 2 - 4u, 4u - 4  starts at the middle, rising
//   sawtooth  low + (high - low) * u                      starts low, rising
//   noise     low + (high - low) * r(seed, floor(t / period)), r uniform in [0, 1)
//   file      the value of the series' last point at or before t (its first before that)
// where middle = (low + high) / 2 and half = (high - low) / 2. A value is rounded to the
// nearest code, halves up. A series that loops starts again `period` after its first point:
// one interval (between its last two points) after its last.
#pragma once

#include <cstdint>

enum class Shape : std::uint8_t { None, Sine, Square, Triangle, Sawtooth, Noise, File };

// The shapes by their names on the command line and in the state file, in Shape's order.
inline constexpr const char* kShapeNames[] = {"none",     "sine",  "square", "triangle",
                                              "sawtooth", "noise", "file"};

// A point of a recorded series (Shape::File): its time from the series' first point, in
// microseconds, and its value, in thousandths of a code. A series has at most
// kMostSeriesPoints of them, a day of points 10 ms apart.
struct SeriesPoint {
  std::int64_t at;
  std::int64_t value;

  bool operator==(const SeriesPoint&) const = default;
};
inline constexpr std::int64_t kMostSeriesPoints = 10000000;

// A point as the board's series file keeps it (SeriesFile.h), with the rising edges of a
// digital input that follows the series from its first point up to this one.
struct SeriesRecord {
  std::int64_t at;
  std::int64_t value;
  std::uint64_t rises;
};

// Whether a digital input is on at a point's value, in thousandths of a code.
bool SeriesValueOn(std::int64_t value);

class SeriesFile;

struct Signal {
  Shape shape = Shape::None;
  std::int64_t since = 0;   // the board time it was set at, in microseconds
  std::int64_t low = 0;     // in thousandths of a code
  std::int64_t high = 0;    // in thousandths of a code
  std::int64_t period = 0;  // in microseconds; for noise, how long each value holds
  std::int64_t phase = 0;   // in millionths of a period
  std::int64_t duty = 0;    // in millionths of a period (square)
  std::int64_t seed = 0;    // noise: the same seed gives the same values at the same times
  // A series: how many points it has, the checksum that names its file (SeriesFile.h), and
  // whether it loops (`period` then says after how long).
  std::int64_t count = 0;
  std::uint64_t checksum = 0;
  bool loops = false;

  bool active() const { return shape != Shape::None; }
  bool operator==(const Signal&) const = default;
};

inline constexpr std::int64_t kMillionths = 1000000;
inline constexpr std::int64_t kThousandths = 1000;

// The signal's value at board time `at`, in codes, before rounding; `series` is the file of a
// signal of Shape::File. A series that cannot be read has its damage noted in its file, and
// the value is 0.
double SignalValue(const Signal& signal, const SeriesFile* series, std::int64_t at);

// The value rounded to the nearest code and kept within 0..`highest`.
std::int32_t SignalCode(const Signal& signal, const SeriesFile* series, std::int64_t at,
                        std::int32_t highest);

// The rising edges of a digital input that follows `signal` (a periodic shape or a series),
// between the board times `from` (excluded) and `to` (included): counted in a time that does
// not grow with the interval, however long. A series' edges are counted modulo
// kCountedModulo, as a counter keeps them.
inline constexpr std::uint64_t kCountedModulo = std::uint64_t{1} << 31;
std::int64_t RisingEdges(const Signal& signal, const SeriesFile* series, std::int64_t from,
                         std::int64_t to);

// A wire makes an input follow an output, as a cable, a sensor or a heater would. The input's
// target is offset + gain * the output (an analog output as a code, kept within 0..255; a
// digital output as 0 or 1), in codes; a digital input is on when its level is 0.5 or more.
// A change of the output reaches the input `delay` later; from there the input follows the
// target as a first-order system with time constant `lag`:
//   level(t) = target + (start - target) * exp(-(t - since) / lag)
// where `start` is the level the input had at `since`, the moment the change reached it (with
// no lag, the level is the target at once). Changes on their way to the input wait in
// `pending`, at most kMostPendingChanges of them: the board refuses an output change that
// would make one more.
enum class WireFrom : std::uint8_t { None, AnalogOutput, DigitalOutput };

inline constexpr int kMostPendingChanges = 16;
// The most a wire's gain or offset (in codes) can be, either way, in millionths; and the most
// a level can be, either way, in millionths of a code, so that no sum of them overflows.
inline constexpr std::int64_t kMostWireFactor = 1000 * 1000000LL;
inline constexpr std::int64_t kMostWireLevel = 1000000 * 1000000LL;

struct PendingChange {
  std::int64_t at = 0;      // board time of the output's change, in microseconds
  std::int64_t target = 0;  // in millionths of a code

  bool operator==(const PendingChange&) const = default;
};

struct Wire {
  WireFrom from = WireFrom::None;
  std::int8_t output = 0;   // the output's index, from 0
  std::int64_t gain = 0;    // in millionths
  std::int64_t offset = 0;  // in millionths of a code
  std::int64_t lag = 0;     // in microseconds; 0: none
  std::int64_t delay = 0;   // in microseconds; 0: none
  std::int64_t since = 0;   // the board time the last change reached the input
  std::int64_t start = 0;   // the level then, in millionths of a code
  std::int64_t target = 0;  // the level it tends to since then, in millionths of a code
  std::int8_t pendingCount = 0;
  PendingChange pending[kMostPendingChanges];

  bool active() const { return from != WireFrom::None; }
  bool operator==(const Wire&) const = default;
};

// The wired input's level at board time `at` (not before `since`), in codes, before rounding.
double WireLevel(const Wire& wire, std::int64_t at);

// A number from 0 (included) to 1 (excluded) drawn from the seed and the index alone: what
// the noise shape draws, for every period.
double UniformDraw(std::int64_t seed, std::int64_t index);

// A level rounded to the nearest code, halves up, kept within 0..`highest`.
std::int32_t LevelCode(double level, std::int32_t highest);

// Puts the output's change at board time `at` (no earlier than any pending one) on its way
// to the input; false, with nothing changed, when kMostPendingChanges are already on their way.
// A change to the level already on its way is none.
bool SendThroughWire(Wire& wire, std::int64_t at, std::int64_t target);
// Whether SendThroughWire would take the target.
bool WireTakes(const Wire& wire, std::int64_t target);

// Brings the wire to board time `now`: the pending changes that reached the input by then are
// applied in order. Answers the rising edges of the input as a digital input, counted from
// `wasOn`, the input's state at the wire's last settling.
std::int64_t SettleWire(Wire& wire, std::int64_t now, bool wasOn);

// The board's clock: the wall clock, or a virtual one that moves only when told to, and by
// `step` at every call of the device library that reads or changes the board.
// A scenario's run can hold a virtual clock: a call whose step would take board time past
// `hold` waits until the run moves it on, so that the run sees the board at the times it
// looks at, however fast the host program calls.
struct BoardClock {
  // Past a million hours a virtual clock moves no more: every board time the state holds
  // then fits its text form, and no sum of times overflows.
  static constexpr std::int64_t kLatest = 1000000LL * 3600 * 1000000;

  bool isVirtual = false;
  std::int64_t now = 0;   // virtual board time, in microseconds
  std::int64_t step = 0;  // in microseconds; 0: none
  std::int64_t hold = 0;  // in microseconds; 0: none

  bool operator==(const BoardClock&) const = default;
};
