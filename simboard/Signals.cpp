// The shapes' arithmetic is our own, a few lines: the maths library would be one more library
// for every run of a program to load, and the same arithmetic gives the same codes on every
// system.
#include "simboard/Signals.h"

#include <bit>
#include <climits>

#include "simboard/SeriesFile.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// A digital input is on from half a code up.
constexpr double kOnThreshold = 0.5;

// For the small numbers of the shapes (a few periods, a few codes), far below 2^52.
double Floor(double x) {
  const auto whole = static_cast<double>(static_cast<long long>(x));
  return whole > x ? whole - 1 : whole;
}

// sin(2 pi u) for u in [0, 1): folded onto [0, pi/2], where its series to the 21st power is
// within 1e-17 of it.
double SinTurns(double u) {
  const double sign = u < 0.5 ? 1 : -1;
  if (u >= 0.5) u -= 0.5;
  if (u > 0.25) u = 0.5 - u;
  const double y = 2 * kPi * u;
  const double y2 = y * y;
  double sum = 0;
  for (int power = 21; power >= 3; power -= 2) sum = (sum + 1) * -y2 / (power * (power - 1));
  return sign * y * (1 + sum);
}

// e^x for x <= 0: x = k ln 2 + r with |r| <= ln 2 / 2, e^r by its series to the 20th power
// (within 1e-17 of it), and 2^k put in the exponent's bits.
double ExpNegative(double x) {
  constexpr double kLn2 = 0.69314718055994530942;
  if (x < -700) return 0;
  const double k = Floor(x / kLn2 + 0.5);
  const double r = x - k * kLn2;
  double sum = 1;
  for (int power = 20; power >= 1; --power) sum = 1 + sum * r / power;
  const auto exponent = static_cast<std::uint64_t>(static_cast<std::int64_t>(k) + 1023);
  return sum * std::bit_cast<double>(exponent << 52);
}

// The whole periods since the signal's start and the part of a period done, with the phase
// added (not yet taken modulo 1): the whole periods in integers, so that a long run loses no
// precision.
struct Position {
  std::int64_t periods;
  double part;  // in [0, 1) with the phase added, before it is taken modulo 1
};

Position Where(const Signal& signal, std::int64_t at) {
  const std::int64_t t = at - signal.since;
  std::int64_t periods = t / signal.period;
  std::int64_t rest = t % signal.period;
  if (rest < 0) {  // before the start: floored, so that the pattern extends backwards
    rest += signal.period;
    --periods;
  }
  return {periods, static_cast<double>(rest) / static_cast<double>(signal.period) +
                       static_cast<double>(signal.phase) / kMillionths};
}

double Codes(std::int64_t thousandths) {
  return static_cast<double>(thousandths) / kThousandths;
}

// A number from 0 (included) to 1 (excluded) for the seed and the index alone.
double Uniform(std::int64_t seed, std::int64_t index) {
  std::uint64_t z =
      static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15u + static_cast<std::uint64_t>(index);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// Where in its period a digital input that follows the signal goes on, as a part of the
// period; a negative answer when it never does (always on, or always off).
double RisingPart(const Signal& signal) {
  const double low = Codes(signal.low);
  const double high = Codes(signal.high);
  const double middle = (low + high) / 2;
  const double half = (high - low) / 2;
  switch (signal.shape) {
    case Shape::Square:
      return high >= kOnThreshold && low < kOnThreshold && signal.duty > 0 &&
                     signal.duty < kMillionths
                 ? 0
                 : -1;
    case Shape::Sine: {
      if (half <= 0) return -1;
      const double level = (kOnThreshold - middle) / half;
      if (level <= -1 || level > 1) return -1;
      // Where the rising quarter around 0 crosses the level, found with the same sine the
      // values use, so that an edge falls where the value goes on.
      double below = -0.25;
      double above = 0.25;
      for (int halving = 0; halving < 64; ++halving) {
        const double middlePart = (below + above) / 2;
        (SinTurns(middlePart < 0 ? middlePart + 1 : middlePart) >= level ? above : below) =
            middlePart;
      }
      return above < 0 ? above + 1 : above;
    }
    case Shape::Triangle: {
      if (half <= 0) return -1;
      const double level = (kOnThreshold - middle) / half;
      if (level <= -1 || level > 1) return -1;
      const double part = level / 4;
      return part < 0 ? part + 1 : part;
    }
    case Shape::Sawtooth: {
      if (high <= low) return -1;
      const double part = (kOnThreshold - low) / (high - low);
      return part > 0 && part < 1 ? part : -1;
    }
    case Shape::None:
    case Shape::Noise:
    case Shape::File:
      break;
  }
  return -1;
}

// A series' local time for board time `at`: from its first point, within one loop.
std::int64_t SeriesTime(const Signal& signal, std::int64_t at) {
  const std::int64_t t = at - signal.since;
  if (t <= 0) return 0;
  return signal.loops ? t % signal.period : t;
}

// Record `index` of the series, or a record of zeros when it cannot be read, noted as damage.
SeriesRecord RecordAt(const SeriesFile* series, std::int64_t index) {
  SeriesRecord record{};
  if (series != nullptr && !series->ReadRecord(index, record)) {
    series->NoteDamage();
    return {};
  }
  return record;
}

// The series' last record at or before local time `t` (its first before it), by a binary
// search over the file. The times along the search must go up: one that does not is damage.
SeriesRecord SeriesFind(const Signal& signal, const SeriesFile* series, std::int64_t t) {
  SeriesRecord found = RecordAt(series, 0);
  if (series == nullptr) return found;
  std::int64_t below = 0;  // its time <= t, or below == 0
  std::int64_t above = signal.count;
  std::int64_t later = INT64_MAX;  // the time of the record at `above`, once read
  while (above - below > 1) {
    const std::int64_t middle = below + (above - below) / 2;
    const SeriesRecord record = RecordAt(series, middle);
    if (record.at <= found.at || record.at >= later) {
      series->NoteDamage();
      return found;
    }
    if (record.at <= t) {
      below = middle;
      found = record;
    } else {
      above = middle;
      later = record.at;
    }
  }
  return found;
}

// The rising edges of a series from its start to local time t, loops included, modulo 2^64:
// a long run of a short loop can pass any integer, and a counter keeps them modulo 2^31 only.
std::uint64_t SeriesRises(const Signal& signal, const SeriesFile* series, std::int64_t t) {
  if (t <= 0) return 0;
  if (!signal.loops) return SeriesFind(signal, series, t).rises;
  // Each loop rises at its points, and at its start when it ends off and begins on.
  const auto loops = static_cast<std::uint64_t>(t / signal.period);
  const SeriesRecord first = RecordAt(series, 0);
  const SeriesRecord last = RecordAt(series, signal.count - 1);
  const std::uint64_t wrap = SeriesValueOn(first.value) && !SeriesValueOn(last.value) ? 1 : 0;
  return loops * (last.rises + wrap) + SeriesFind(signal, series, t % signal.period).rises;
}

}  // namespace

bool SeriesValueOn(std::int64_t value) {
  return static_cast<double>(value) / kThousandths >= kOnThreshold;
}

double SignalValue(const Signal& signal, const SeriesFile* series, std::int64_t at) {
  if (signal.shape == Shape::File) {
    return static_cast<double>(SeriesFind(signal, series, SeriesTime(signal, at)).value) /
           kThousandths;
  }
  const double low = Codes(signal.low);
  const double high = Codes(signal.high);
  const double middle = (low + high) / 2;
  const double half = (high - low) / 2;
  const Position position = Where(signal, at);
  const double u = position.part - Floor(position.part);
  switch (signal.shape) {
    case Shape::Noise:
      return low + (high - low) * Uniform(signal.seed, position.periods);
    case Shape::Sine:
      return middle + half * SinTurns(u);
    case Shape::Square:
      return u * kMillionths < static_cast<double>(signal.duty) ? high : low;
    case Shape::Triangle:
      return middle + half * (u < 0.25 ? 4 * u : u < 0.75 ? 2 - 4 * u : 4 * u - 4);
    case Shape::Sawtooth:
      return low + (high - low) * u;
    case Shape::None:
    case Shape::File:
      break;
  }
  return 0;
}

double UniformDraw(std::int64_t seed, std::int64_t index) {
  return Uniform(seed, index);
}

std::int32_t LevelCode(double level, std::int32_t highest) {
  const double code = Floor(level + 0.5);
  if (code <= 0) return 0;
  if (code >= highest) return highest;
  return static_cast<std::int32_t>(code);
}

std::int32_t SignalCode(const Signal& signal, const SeriesFile* series, std::int64_t at,
                        std::int32_t highest) {
  return LevelCode(SignalValue(signal, series, at), highest);
}

std::int64_t RisingEdges(const Signal& signal, const SeriesFile* series, std::int64_t from,
                         std::int64_t to) {
  if (to <= from) return 0;
  if (signal.shape == Shape::File) {
    const std::uint64_t rises = SeriesRises(signal, series, to - signal.since) -
                                SeriesRises(signal, series, from - signal.since);
    return static_cast<std::int64_t>(rises % kCountedModulo);
  }
  const double rising = RisingPart(signal);
  if (rising < 0) return 0;
  const Position start = Where(signal, from);
  const Position end = Where(signal, to);
  return end.periods - start.periods +
         static_cast<std::int64_t>(Floor(end.part - rising) - Floor(start.part - rising));
}

double WireLevel(const Wire& wire, std::int64_t at) {
  const auto target = static_cast<double>(wire.target);
  if (wire.lag <= 0 || at <= wire.since) {
    return (wire.lag <= 0 ? target : static_cast<double>(wire.start)) / kMillionths;
  }
  const double decay =
      ExpNegative(-static_cast<double>(at - wire.since) / static_cast<double>(wire.lag));
  return (target + (static_cast<double>(wire.start) - target) * decay) / kMillionths;
}

bool WireTakes(const Wire& wire, std::int64_t target) {
  const std::int64_t last =
      wire.pendingCount > 0 ? wire.pending[wire.pendingCount - 1].target : wire.target;
  return target == last || wire.pendingCount < kMostPendingChanges;
}

bool SendThroughWire(Wire& wire, std::int64_t at, std::int64_t target) {
  const std::int64_t last =
      wire.pendingCount > 0 ? wire.pending[wire.pendingCount - 1].target : wire.target;
  if (target == last) return true;
  if (wire.pendingCount == kMostPendingChanges) return false;
  wire.pending[wire.pendingCount++] = {at, target};
  return true;
}

std::int64_t SettleWire(Wire& wire, std::int64_t now, bool wasOn) {
  std::int64_t edges = 0;
  bool on = wasOn;
  // The level moves one way between two changes, so it crosses the threshold at most once
  // there: looking at each change and at the end counts every edge.
  const auto see = [&](double level) {
    const bool nowOn = level >= kOnThreshold;
    if (nowOn && !on) ++edges;
    on = nowOn;
  };
  int reached = 0;
  while (reached < wire.pendingCount && wire.pending[reached].at + wire.delay <= now) {
    const std::int64_t at = wire.pending[reached].at + wire.delay;
    const double level = WireLevel(wire, at);
    see(level);
    wire.start = static_cast<std::int64_t>(Floor(level * kMillionths + 0.5));
    wire.since = at;
    wire.target = wire.pending[reached].target;
    see(WireLevel(wire, at));  // a wire without lag jumps to its target
    ++reached;
  }
  for (int i = reached; i < wire.pendingCount; ++i) wire.pending[i - reached] = wire.pending[i];
  for (int i = wire.pendingCount - reached; i < wire.pendingCount; ++i) wire.pending[i] = {};
  wire.pendingCount = static_cast<std::int8_t>(wire.pendingCount - reached);
  see(WireLevel(wire, now));
  return edges;
}
