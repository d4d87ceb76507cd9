/*
 * Carries out the clock, signal, wire and unwire commands on the simulated board and turns
 * durations into text and back. A command first checks its words and fills a request; a wrong word
 * ends there, with the board untouched. The request then goes to UpdateBoardState with a Change
 * function, which works on the state, answers whether it changed, and can leave a refusal in the
 * request for the command to pass on. Times are in microseconds, levels in thousandths of a code,
 * factors and parts of a period in millionths. An input has a signal or a wire, so setting one
 * removes the other.
 */
#include "simtool/Bench.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "device/Channels.h"
#include "simboard/Settling.h"
#include "simtool/SimText.h"

namespace {

// The microseconds of one second.
constexpr std::int64_t kMicroseconds = 1000000;
// The longest duration taken: 100,000 hours, a tenth of the latest board time.
constexpr std::int64_t kLongest = BoardClock::kLatest / 10;

// The ending of a written duration and what one of it is worth.
struct Unit {
  std::string_view name;
  std::int64_t microseconds;
};
// Kept from smallest to largest: DurationText walks it backwards to find the largest unit that
// fits.
constexpr Unit kUnits[] = {
    {"ms", 1000}, {"s", kMicroseconds}, {"min", 60 * kMicroseconds}, {"h", 3600 * kMicroseconds}};

// A decimal number with an optional fraction, as a whole number and its count of decimals.
bool ReadDecimal(std::string_view text, std::int64_t& digits, int& decimals) {
  // "1.50" gives 150 with 2 decimals and "12" gives 12 with 0, so the caller can scale in whole
  // numbers with no rounding.
  digits = 0;
  // Below 0 means no point has been seen yet. A second point no longer matches the test for one
  // and is refused as a character that is not a digit.
  decimals = -1;
  int count = 0;
  if (text.empty() || text.front() == '.') return false;
  for (const char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    // Leading zeros count towards the 15 digits as well.
    if (c < '0' || c > '9' || ++count > 15) return false;
    digits = digits * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
  }
  if (decimals < 0) decimals = 0;
  // "2." passes here with no decimals; ReadDuration turns it away by a test of its own.
  return count > 0;
}

// A number of the command line, within [lowest, highest].
std::optional<double> ReadNumber(std::string_view text, double lowest, double highest) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12abc" is refused. The test for a finite value is needed
  // for "nan", which neither comparison with a bound would catch.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < lowest || value > highest) {
    return std::nullopt;
  }
  return value;
}

std::string NumberText(double value) {
  char text[32];
  // %g leaves out zeros at the end, so a highest code of 255 shows as "255" in a message.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The most a wire's gain or offset can be.
constexpr double kMostGain = static_cast<double>(kMostWireFactor) / kMillionths;

// "ain 1", "din 5": an input that a signal or a wire can drive.
std::string ReadInputNumber(std::string_view word, std::string_view numberText, ChannelKind& kind,
                            int& index) {
  for (const ChannelRange& range : kInputChannels) {
    // Counters are among the input channels but cannot be driven, so their word gets the same
    // answer as an unknown one.
    if (word != range.word || range.kind == ChannelKind::Counter) continue;
    long long number = 0;
    if (!ParseInteger(numberText, number) || number < 1 || number > range.count) {
      return "there is no " + std::string(range.name) + " '" + std::string(numberText) + "' (1-" +
             std::to_string(range.count) + ")";
    }
    // Kind and index are set only when the channel exists; the empty text says so. The index
    // counts from 0: "din 5" gives 4.
    kind = range.kind;
    index = static_cast<int>(number - 1);
    return {};
  }
  return "an input here is ain or din, not '" + std::string(word) + "'";
}

// Moves every time kept in the state by `shift`, so that the signals go on from where they
// are when the clock changes.
void ShiftTimes(BoardState& state, std::int64_t shift) {
  // If the clock goes from 1000 s to 0, the shift is -1000 s, and a signal that began at 990 s now
  // began at -10 s: it is still 10 s into its course. Pending changes and counter times must move
  // by the same amount to keep their distance from now.
  for (Signal& signal : state.analogSignals) signal.since += shift;
  for (Signal& signal : state.digitalSignals) signal.since += shift;
  const auto shiftWire = [shift](Wire& wire) {
    wire.since += shift;
    for (PendingChange& change : wire.pending) change.at += shift;
  };
  for (Wire& wire : state.analogWires) shiftWire(wire);
  for (Wire& wire : state.digitalWires) shiftWire(wire);
  for (std::int64_t& at : state.countedAt) at += shift;
}

// Handed to ChangeClock as its context. The duration is the step for Virtual and the distance for
// Advance, and Real doesn't use it. The refusal is filled in by ChangeClock.
struct ClockRequest {
  enum { Real, Virtual, Advance } what;
  std::int64_t duration;
  std::string refusal;
};

bool ChangeClock(BoardState& state, void* context) {
  auto& request = *static_cast<ClockRequest*>(context);
  // Taken before the clock is replaced, as the shift below is the new time less this one.
  const std::int64_t now = BoardTime(state);
  // Worked on as a copy, so that a refusal leaves the state's clock as it was.
  BoardClock clock = state.clock;
  switch (request.what) {
    case ClockRequest::Real:
      clock = BoardClock{};
      break;
    case ClockRequest::Virtual:
      // A clock that is already virtual keeps its time and takes the new step; coming from the
      // wall clock it starts at 0. The old hold is not carried over.
      clock = {true, state.clock.isVirtual ? state.clock.now : 0, request.duration};
      break;
    case ClockRequest::Advance:
      if (!state.clock.isVirtual) {
        request.refusal = "the clock is the wall clock; 'z8055-sim clock virtual' first";
        return false;
      }
      // Written as a subtraction so that the sum is never formed when it would pass the limit.
      if (state.clock.now > BoardClock::kLatest - request.duration) {
        request.refusal = "board time would pass " + DurationText(BoardClock::kLatest);
        return false;
      }
      clock.now += request.duration;
      break;
  }
  // Has to be compared before the next line overwrites the old clock.
  const bool changed = clock != state.clock;
  state.clock = clock;
  // Advancing must not shift: the signals are meant to move on by that time. The other two change
  // only how time is counted, so the signals keep their place.
  if (request.what != ClockRequest::Advance) ShiftTimes(state, BoardTime(state) - now);
  return changed;
}

// Holds all that ChangeSignal needs, since it gets only the state and one pointer. The points of a
// series wait here until there is known to be room for them in the state.
struct SignalRequest {
  ChannelKind kind;
  int index;
  Signal signal;                    // Shape::None: off
  std::vector<SeriesPoint> points;  // Shape::File: the series
  std::string refusal;
};

bool ChangeSignal(BoardState& state, void* context) {
  auto& request = *static_cast<SignalRequest*>(context);
  const std::int64_t now = BoardTime(state);
  Signal signal = request.signal;
  // An "off" request keeps the start time of an empty signal, so that it can compare equal to an
  // input that has none.
  if (signal.active()) signal.since = now;
  const Signal& current = *InputSignal(state, request.kind, request.index);
  Wire& wire = *InputWire(state, request.kind, request.index);
  const bool series = signal.shape == Shape::File;
  // A series skips this comparison: its first and count are not filled in yet, and its points
  // could differ even where the other fields agree.
  if (!series && current == signal && !wire.active()) return false;
  // The points of the series being replaced count as free. Were there room for 5000 with 4000
  // used, 1500 of them by this input, a new series could have 2500.
  const int free =
      kMostSeriesPoints - state.series.used + (current.shape == Shape::File ? current.count : 0);
  // Checked before anything is cleared, so a refused series leaves the input's old signal running.
  if (series && static_cast<int>(request.points.size()) > free) {
    request.refusal = "the board holds " + std::to_string(kMostSeriesPoints) +
                      " points of series for all its inputs, and " + std::to_string(free) +
                      " are free";
    return false;
  }
  // The level before the change, needed below to tell a rising edge; it has a meaning only for a
  // digital input.
  const bool wasOn = state.digitalInputs[request.index];
  // Must come before the new points are placed, as the room worked out above includes those of the
  // old series.
  ClearSignal(state, request.kind, request.index);
  if (series) {
    // The new points go behind those already in use, and the signal remembers where they begin.
    signal.first = state.series.used;
    signal.count = static_cast<std::int32_t>(request.points.size());
    std::copy(request.points.begin(), request.points.end(), state.series.points + signal.first);
    state.series.used += signal.count;
  }
  *InputSignal(state, request.kind, request.index) = signal;
  wire = Wire{};  // an input has one source
  // The input takes the signal's value now: a digital input that goes on is an edge its
  // counter counts. Off, it keeps the value the signal had.
  SettleBoard(state, now);
  // Only the first kCounters digital inputs have a counter, and only a change from off to on
  // counts.
  if (request.kind == ChannelKind::DigitalInput && request.index < kCounters && !wasOn &&
      state.digitalInputs[request.index]) {
    std::int32_t& count = state.counters[request.index];
    // At the largest value the counter goes back to 0, since adding 1 there would overflow.
    count = count == INT32_MAX ? 0 : count + 1;
  }
  return true;
}

// Has no refusal, unlike the other requests: ChangeWire either makes the change or finds no wire
// to remove.
struct WireRequest {
  ChannelKind kind;
  int index;
  Wire wire;  // WireFrom::None: unwire
};

bool ChangeWire(BoardState& state, void* context) {
  auto& request = *static_cast<WireRequest*>(context);
  Wire& current = *InputWire(state, request.kind, request.index);
  if (!request.wire.active()) {
    // Removing a wire that isn't there is no error; the answer only says that nothing changed.
    if (!current.active()) return false;
    current = Wire{};  // the input keeps the level it has now
    return true;
  }
  // The wire takes the input from the value it has now, towards what the output makes of it.
  const std::int64_t now = BoardTime(state);
  // Replaces an earlier wire whole, its pending changes included.
  current = request.wire;
  current.since = now;
  // Read before the signal is cleared, so the wire starts from the level the input has now. The
  // value is widened first, because a product with kMillionths could pass 32 bits.
  current.start = std::int64_t{ChannelValue(state, request.kind, request.index)} * kMillionths;
  current.target = current.start;
  ClearSignal(state, request.kind, request.index);  // an input has one source
  SettleBoard(state, now);
  return true;
}

// The largest file of a series that is read: far more than kMostSeriesPoints lines need.
constexpr std::uintmax_t kMostSeriesBytes = 1 << 20;

// The fields point into the line and are valid only as long as its text. Empty ones are kept:
// "1,,2" gives three, and an empty line gives one, so there is always a first field.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = line.find(',', at);
    // Without another comma the length comes out far too large, and substr cuts it at the end of
    // the line.
    fields.push_back(line.substr(at, comma - at));
    if (comma == std::string_view::npos) return fields;
    at = comma + 1;
  }
}

// Board seconds as the record writes them, "12.250000", in microseconds.
bool ReadSeconds(std::string_view text, std::int64_t& microseconds) {
  std::int64_t digits = 0;
  int decimals = 0;
  if (!ReadDecimal(text, digits, decimals) || decimals > 6) return false;
  // Fills up to six decimals: "12.25" comes as 1225 with 2, and four more zeros make it 12250000.
  // A seventh decimal is refused above, even if it is a zero.
  for (int i = decimals; i < 6; ++i) digits *= 10;
  microseconds = digits;
  return microseconds <= kLongest;
}

// A recorded series: a header line "t_s,NAME,..." and a line of numbers per point, board
// seconds from 0 up and the value in codes of `range`; the value column is `column`, or the
// first after t_s. Answers what is wrong ("line 7: ..."), or an empty text.
std::string ReadSeries(const std::string& path, std::string_view column, const ChannelRange& range,
                       std::vector<SeriesPoint>& points) {
  // `points` must come in empty, since an empty list is how the first point is recognised below.
  // The error code makes a missing file an answer instead of an exception.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return "cannot read " + path + ": " + error.message();
  // Checked before the file is read, as the whole of it is then held in memory.
  if (size > kMostSeriesBytes) {
    return path + " is larger than a series can be (" + std::to_string(kMostSeriesBytes) +
           " bytes)";
  }
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file && !file.eof()) return "cannot read " + path;
  std::size_t valueField = 1;
  std::size_t fieldCount = 0;
  std::int64_t first = 0;
  std::size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    // A last line without a line end runs to the end of the text, while a line end at the very end
    // of the file starts no further line.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string where = path + " line " + std::to_string(number) + ": ";
    const std::vector<std::string_view> fields = SplitFields(line);
    if (number == 1) {
      if (fields[0] != "t_s" || fields.size() < 2) {
        return where + "a series begins with a header: t_s and the names of its columns";
      }
      if (!column.empty()) {
        // The search begins after t_s, so the time column cannot be chosen as the value.
        const auto found = std::find(fields.begin() + 1, fields.end(), column);
        if (found == fields.end()) return where + "no column '" + std::string(column) + "'";
        valueField = static_cast<std::size_t>(found - fields.begin());
      }
      fieldCount = fields.size();
      continue;
    }
    // This also refuses an empty line between the points: it has one field, and the header has at
    // least two.
    if (fields.size() != fieldCount) {
      return where + std::to_string(fields.size()) + " columns where the header has " +
             std::to_string(fieldCount);
    }
    std::int64_t time = 0;
    if (!ReadSeconds(fields[0], time)) {
      return where + "a time is board seconds such as 12.25, at most " + DurationText(kLongest) +
             ", not '" + std::string(fields[0]) + "'";
    }
    if (points.empty()) first = time;
    // Times are kept from the first point on: lines at 5, 6 and 8 s become 0, 1 and 3 s. Each has
    // to be later than the one before; an equal time is refused.
    if (!points.empty() && time - first <= points.back().at) {
      return where + "the times go up from line to line";
    }
    const std::optional<double> value = ReadNumber(fields[valueField], range.lowest, range.highest);
    if (!value) {
      return where + "a value of " + std::string(range.name) + " is from " +
             std::to_string(range.lowest) + " to " + std::to_string(range.highest) + ", not '" +
             std::string(fields[valueField]) + "'";
    }
    // Tested before the point is added, so a series of exactly kMostSeriesPoints is taken and the
    // next line refused.
    if (points.size() == kMostSeriesPoints) {
      return where + "a series has at most " + std::to_string(kMostSeriesPoints) + " points";
    }
    // Rounded to a thousandth of a code, so 128.5 is kept as 128500.
    points.push_back({time - first, std::llround(*value * kThousandths)});
  }
  // Reached with an empty file or one that has only its header.
  if (points.empty()) return path + ": a series has a point at least";
  return {};
}

// For words that are wrong before the board is touched; the status keeps its default.
ChangeOutcome Refused(std::string refusal) {
  ChangeOutcome outcome;
  outcome.refusal = std::move(refusal);
  return outcome;
}

// Reads the options of a shape into the signal, in codes for `range`.
std::string ReadSignalOptions(const std::vector<std::string_view>& words, std::size_t first,
                              const ChannelRange& range, Signal& signal) {
  // Noise is described by a mean and a spread, the other shapes by a lowest and a highest value.
  // Both end up in the signal's low and high, but each takes only its own options.
  const bool noise = signal.shape == Shape::Noise;
  const double highest = static_cast<double>(range.highest);
  double low = 0;
  double high = highest;
  // With a highest code of 255 the half is 127.5, which rounds to 128.
  double mean = std::round(highest / 2);
  double spread = range.onOff ? 0 : 10;
  std::int64_t period = noise ? 10000 : kMicroseconds;
  double phase = 0;
  double duty = 0.5;
  double seed = 1;
  const std::string codes = "0 to " + NumberText(highest);
  for (std::size_t i = first; i < words.size(); i += 2) {
    const std::string_view option = words[i];
    // Options come in pairs, so this has to be tested before the value is read from the next word.
    if (i + 1 == words.size()) return std::string(option) + " needs a value";
    const std::string_view value = words[i + 1];
    const std::string text(value);
    // Sets `into` only when the number is good and answers the message otherwise, so a default
    // stays in place until a valid value replaces it.
    const auto number = [&](double lowest, double most, double& into, const char* what) {
      const std::optional<double> read = ReadNumber(value, lowest, most);
      if (read) into = *read;
      return read ? std::string() : std::string(option) + " takes " + what + ", not '" + text + "'";
    };
    std::string problem;
    if (option == (noise ? "--every" : "--period")) {
      problem = ReadDuration(value, period);
      if (problem.empty() && period == 0)
        problem = std::string(option) + " takes a duration above 0";
    } else if (!noise && option == "--min") {
      problem = number(0, highest, low, codes.c_str());
    } else if (!noise && option == "--max") {
      problem = number(0, highest, high, codes.c_str());
    } else if (!noise && option == "--phase") {
      // The largest part below a whole period that millionths can express: it becomes 999999, the
      // highest phase the state's reader accepts.
      problem = number(0, 0.999999, phase, "a part of the period from 0 to below 1");
    } else if (signal.shape == Shape::Square && option == "--duty") {
      problem = number(0, 1, duty, "a part of the period from 0 to 1");
    } else if (noise && option == "--mean") {
      problem = number(0, highest, mean, codes.c_str());
    } else if (noise && option == "--spread") {
      problem = number(0, highest, spread, codes.c_str());
    } else if (noise && option == "--seed") {
      // The limit is the largest 32-bit number, as in the state's reader. A double holds each
      // whole number up to it exactly, so the cast at the end loses nothing.
      problem = number(0, 4294967295.0, seed, "a whole number from 0 to 4294967295");
      if (problem.empty() && seed != std::floor(seed)) problem = "--seed takes a whole number";
    } else {
      return "a " + std::string(kShapeNames[static_cast<int>(signal.shape)]) +
             " signal takes no '" + std::string(option) + "'";
    }
    if (!problem.empty()) return problem;
  }
  // Can be checked only after all the options, as --min and --max come in either order.
  if (low > high) return "--min is above --max";
  if (noise) {
    // The whole band must lie within the codes: a mean of 5 with a spread of 10 would reach -5 and
    // is refused, not clipped.
    low = mean - spread;
    high = mean + spread;
    if (low < 0 || high > highest) return "the noise would leave " + codes;
  }
  signal.low = std::llround(low * kThousandths);
  signal.high = std::llround(high * kThousandths);
  signal.period = period;
  signal.phase = std::llround(phase * kMillionths);
  signal.duty = std::llround(duty * kMillionths);
  signal.seed = static_cast<std::int64_t>(seed);
  return {};
}

// `file CSV [--loop] [--column NAME]`, the words from the shape on.
std::string ReadSeriesOptions(const std::vector<std::string_view>& words, const ChannelRange& range,
                              SignalRequest& request) {
  // The words still begin with the input and its number, so the shape is words[2] and the file
  // words[3].
  if (words.size() < 4) return "a file signal takes the file of its series";
  std::string_view column;
  for (std::size_t i = 4; i < words.size(); ++i) {
    if (words[i] == "--loop") {
      request.signal.loops = true;
    } else if (words[i] == "--column" && i + 1 < words.size()) {
      // Steps over the name as well. A --column at the very end has no name and falls through to
      // the refusal.
      column = words[++i];
    } else {
      return "a file signal takes --loop and --column NAME, not '" + std::string(words[i]) + "'";
    }
  }
  if (std::string problem = ReadSeries(std::string(words[3]), column, range, request.points);
      !problem.empty()) {
    return problem;
  }
  if (request.signal.loops) {
    // It begins again one interval after its last point.
    const std::size_t count = request.points.size();
    if (count < 2) return "a series that loops has two points at least";
    // The last time plus the last interval: points at 0, 1 and 3 s give 2 * 3 - 1 = 5 s, so the
    // last value holds for 2 s before the first returns.
    request.signal.period = 2 * request.points[count - 1].at - request.points[count - 2].at;
  }
  return {};
}

}  // namespace

std::string ReadDuration(std::string_view text, std::int64_t& microseconds) {
  std::string problem =
      "a duration is written 250ms, 2s, 1.5s, 3min or 2h, not '" + std::string(text) + "'";
  for (const Unit& unit : kUnits) {
    // The text must be longer than the unit, so a bare "s" is no duration.
    if (text.size() <= unit.name.size() || !text.ends_with(unit.name)) continue;
    const std::string_view number = text.substr(0, text.size() - unit.name.size());
    // This also keeps "250ms" from being read in seconds, as what stands before the "s" ends in a
    // letter.
    if (number.back() < '0' || number.back() > '9') continue;  // "2.min" and the like
    std::int64_t digits = 0;
    int decimals = 0;
    if (!ReadDecimal(number, digits, decimals)) return problem;
    // "1.5s" comes as 15 with one decimal, so the scale is 10: 15 * 1000000 / 10 = 1500000
    // microseconds.
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    if (digits > kLongest / unit.microseconds * scale) {
      return "a duration is at most " + DurationText(kLongest) + ", not '" + std::string(text) +
             "'";
    }
    const std::int64_t scaled = digits * unit.microseconds;
    // Refuses what would need rounding: "0.0001ms" is a tenth of a microsecond, and 1000 cannot be
    // divided by 10000.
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
  // 5400000000 microseconds are no whole number of hours, so the text is "90 min"; 1500000 is
  // "1500 ms", as milliseconds hold it whole.
  for (auto unit = std::rbegin(kUnits); unit != std::rend(kUnits); ++unit) {
    if (microseconds != 0 && microseconds % unit->microseconds == 0) {
      return std::to_string(microseconds / unit->microseconds) + " " + std::string(unit->name);
    }
  }
  // Only durations that are not whole milliseconds get here: 1500 microseconds show as "1.5 ms".
  // The text is for people and can be rounded, to six digits: 1234567 shows as "1.23457 s".
  char text[48];
  if (microseconds < kMicroseconds) {
    std::snprintf(text, sizeof text, "%g ms", static_cast<double>(microseconds) / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.6g s", static_cast<double>(microseconds) / kMicroseconds);
  }
  return text;
}

ChangeOutcome SetClock(const std::vector<std::string_view>& words) {
  ClockRequest request{ClockRequest::Real, 0, {}};
  if (words.size() == 1 && words[0] == "real") {
    request.what = ClockRequest::Real;
  } else if (words.size() >= 1 && words[0] == "virtual" &&
             (words.size() == 1 || (words.size() == 3 && words[1] == "--step"))) {
    request.what = ClockRequest::Virtual;
    // Without --step the duration stays 0, which ClockText shows as "no step".
    if (words.size() == 3) {
      if (std::string problem = ReadDuration(words[2], request.duration); !problem.empty()) {
        return Refused(problem);
      }
    }
  } else if (words.size() == 2 && words[0] == "advance") {
    request.what = ClockRequest::Advance;
    if (std::string problem = ReadDuration(words[1], request.duration); !problem.empty()) {
      return Refused(problem);
    }
    // A step of 0 is allowed above, but an advance by 0 would do nothing.
    if (request.duration == 0) return Refused("clock advance takes a duration above 0");
  } else {
    return Refused("clock takes real, virtual [--step DURATION] or advance DURATION");
  }
  ChangeOutcome outcome;
  outcome.status = UpdateBoardState(ChangeClock, &request, true);
  // Has to follow the update, since ChangeClock writes the refusal during it.
  outcome.refusal = request.refusal;
  return outcome;
}

ChangeOutcome SetSignal(const std::vector<std::string_view>& words) {
  if (words.size() < 3) return Refused("signal takes ain or din, its number and a shape, or off");
  // The request starts with an inactive signal, so "off" has nothing more to fill in.
  SignalRequest request{};
  if (std::string problem = ReadInputNumber(words[0], words[1], request.kind, request.index);
      !problem.empty()) {
    return Refused(problem);
  }
  const ChannelRange* range = &ChannelOf(request.kind);
  if (words[2] == "off") {
    if (words.size() != 3) return Refused("signal ... off takes no option");
  } else {
    for (std::size_t shape = 1; shape < std::size(kShapeNames); ++shape) {
      if (words[2] == kShapeNames[shape]) request.signal.shape = static_cast<Shape>(shape);
    }
    // Still inactive means that no name matched.
    if (!request.signal.active()) {
      return Refused("a shape is sine, square, triangle, sawtooth or noise, not '" +
                     std::string(words[2]) + "'");
    }
    // Tested before the options, so that noise on a digital input is refused for this reason and
    // not for one of its options.
    if (request.signal.shape == Shape::Noise && range->onOff) {
      return Refused("noise is for analog inputs: a digital input's pulses must be countable");
    }
    if (request.signal.shape == Shape::File) {
      if (std::string problem = ReadSeriesOptions(words, *range, request); !problem.empty()) {
        return Refused(problem);
      }
    } else if (std::string problem = ReadSignalOptions(words, 3, *range, request.signal);
               !problem.empty()) {
      return Refused(problem);
    }
  }
  ChangeOutcome outcome;
  outcome.status = UpdateBoardState(ChangeSignal, &request, true);
  outcome.refusal = request.refusal;
  return outcome;
}

ChangeOutcome SetWire(const std::vector<std::string_view>& words) {
  if (words.size() < 4) {
    return Refused("wire takes aout or dout and its number, then ain or din and its number");
  }
  // What a wire can start from: its word on the command line, the source kept in the wire, and the
  // highest number it takes.
  struct Output {
    std::string_view word;
    WireFrom from;
    int count;
  };
  constexpr Output kOutputs[] = {{"aout", WireFrom::AnalogOutput, kAnalogOutputs},
                                 {"dout", WireFrom::DigitalOutput, kDigitalOutputs}};
  const Output* output = nullptr;
  for (const Output& candidate : kOutputs) {
    if (words[0] == candidate.word) output = &candidate;
  }
  if (output == nullptr) {
    return Refused("a wire starts at aout or dout, not '" + std::string(words[0]) + "'");
  }
  long long number = 0;
  if (!ParseInteger(words[1], number) || number < 1 || number > output->count) {
    return Refused("there is no " + std::string(output->word) + " '" + std::string(words[1]) +
                   "' (1-" + std::to_string(output->count) + ")");
  }
  WireRequest request{};
  request.wire.from = output->from;
  request.wire.output = static_cast<std::int8_t>(number - 1);
  std::string problem = ReadInputNumber(words[2], words[3], request.kind, request.index);
  if (!problem.empty()) return Refused(problem);
  double gain = 1;
  double offset = 0;
  for (std::size_t i = 4; i < words.size(); i += 2) {
    const std::string_view option = words[i];
    if (i + 1 == words.size()) return Refused(std::string(option) + " needs a value");
    const std::string_view value = words[i + 1];
    // The limits come from kMostWireFactor, the bound the state's reader uses, so a gain or offset
    // taken here can be read back.
    const auto factor = [&](double& into) {
      const std::optional<double> read = ReadNumber(value, -kMostGain, kMostGain);
      if (read) into = *read;
      return read ? std::string()
                  : std::string(option) + " takes a number from -1000 to 1000, not '" +
                        std::string(value) + "'";
    };
    if (option == "--gain") {
      problem = factor(gain);
    } else if (option == "--offset") {
      problem = factor(offset);
    } else if (option == "--lag") {
      // Durations go straight into the wire, while gain and offset stay decimal numbers until all
      // the options are read.
      problem = ReadDuration(value, request.wire.lag);
    } else if (option == "--delay") {
      problem = ReadDuration(value, request.wire.delay);
    } else {
      return Refused("a wire takes --gain, --offset, --lag and --delay, not '" +
                     std::string(option) + "'");
    }
    if (!problem.empty()) return Refused(problem);
  }
  // Kept in millionths: a gain of 0.5 becomes 500000.
  request.wire.gain = std::llround(gain * kMillionths);
  request.wire.offset = std::llround(offset * kMillionths);
  ChangeOutcome outcome;
  outcome.status = UpdateBoardState(ChangeWire, &request, true);
  return outcome;
}

ChangeOutcome Unwire(const std::vector<std::string_view>& words) {
  if (words.size() != 2) return Refused("unwire takes ain or din and its number");
  // An inactive wire in the request is what tells ChangeWire to remove the one there.
  WireRequest request{};
  if (std::string problem = ReadInputNumber(words[0], words[1], request.kind, request.index);
      !problem.empty()) {
    return Refused(problem);
  }
  ChangeOutcome outcome;
  outcome.status = UpdateBoardState(ChangeWire, &request, true);
  return outcome;
}

std::string ClockText(const BoardClock& clock) {
  if (!clock.isVirtual) return "real (the wall clock)";
  char text[64];
  // The fraction is padded to six digits: 12250000 shows as 12.250000, and 5 microseconds as
  // 0.000005 rather than 0.5.
  std::snprintf(text, sizeof text, "virtual, at %lld.%06lld s",
                static_cast<long long>(clock.now / kMicroseconds),
                static_cast<long long>(clock.now % kMicroseconds));
  std::string out = text;
  out += clock.step > 0 ? ", step " + DurationText(clock.step) : ", no step";
  return out;
}
