// A signal on an input.
#include "simtool/bench/SignalChange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "simboard/SeriesFile.h"
#include "simboard/Settling.h"
#include "simtool/bench/Series.h"
#include "simtool/text/Durations.h"

namespace {

// The context ApplySignalChange hands through UpdateBoardState to ChangeSignal as an untyped
// pointer. The refusal travels back in it, as the callback itself can only answer true or false.
struct SignalRequest {
  const SignalChange& change;
  std::string refusal;
  std::string file;  // a series' file, made before the lock is taken
  std::uint64_t checksum = 0;
};

std::string ErrorText(platform::SystemError error) {
  char text[256];
  platform::DescribeSystemError(error, text, sizeof text);
  return text;
}

// Puts the series' file beside the state, unless a whole one is there already: written once
// under the name its checksum gives, and never rewritten. Answers what went wrong, or an empty
// text.
std::string PlaceSeriesFile(const SignalRequest& request, const char* statePath) {
  char path[kPathCapacity + 32];
  if (!SeriesFilePath(statePath, request.checksum, path, sizeof path)) {
    return "the path of the series file beside " + std::string(statePath) + " is too long";
  }
  // The name comes from the checksum of the contents, so an intact file under it already holds
  // this very series and stays as it is. One that fails the check is written anew.
  if (SeriesFileIntact(path, request.checksum)) return {};
  // Closed before the replacement, as Windows can refuse to replace a file that is still open or
  // mapped.
  CloseSeries(request.checksum);
  const platform::SystemError error =
      platform::ReplaceFileAtomically(path, request.file.data(), request.file.size());
  if (error != platform::kNoError)
    return "cannot write " + std::string(path) + ": " + ErrorText(error);
  return {};
}

std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Runs as UpdateBoardState's callback. False stands both for nothing to change and for a refusal;
// only the refusal's text, read by ApplySignalChange afterwards, tells them apart.
bool ChangeSignal(BoardState& state, void* context) {
  SignalRequest& made = *static_cast<SignalRequest*>(context);
  const SignalChange& request = made.change;
  std::string& refusal = made.refusal;
  const std::int64_t now = BoardTime(state);
  Signal signal = request.signal;
  if (signal.active()) signal.since = now;
  const Signal& current = *InputSignal(state, request.kind, request.index);
  Wire& wire = *InputWire(state, request.kind, request.index);
  const bool series = signal.shape == Shape::File;
  // Taking a signal off an input that has none still goes on when a wire drives it, because the
  // wire has to be removed below. A series is put on again even if it equals the current one.
  if (!series && current == signal && !wire.active()) return false;
  BoardPaths paths;
  if (series) {
    // Found before: the store holds the lock on these very paths.
    FindBoardPaths(paths);
    // The file is placed before the state is touched: a failure here leaves the state as it was,
    // and the state does not come to name a series that has no file.
    refusal = PlaceSeriesFile(made, paths.state);
    if (!refusal.empty()) return false;
    // The state keeps only the number of points and the checksum; the points themselves stay in
    // the file that the checksum names.
    signal.count = static_cast<std::int64_t>(request.points.size());
    signal.checksum = made.checksum;
  }
  // Read before the signal is replaced and the board settled, since both can change the input; the
  // edge test below compares against this value.
  const bool wasOn = state.digitalInputs[request.index];
  ClearSignal(state, request.kind, request.index);
  *InputSignal(state, request.kind, request.index) = signal;
  // Opened once the signal is in the state, which is what tells which series to open, and before
  // SettleBoard needs the series' value.
  if (series) {
    if (const StateStatus opened = OpenBoardSeries(paths.state, state); !opened.ok()) {
      refusal = "the series file just written cannot be read back: " + ErrorText(opened.error);
      return false;
    }
  }
  wire = Wire{};  // an input has one source
  // The input takes the signal's value now: a digital input that goes on is an edge its
  // counter counts. Off, it keeps the value the signal had.
  SettleBoard(state, now);
  if (request.kind == ChannelKind::DigitalInput && request.index < kCounters && !wasOn &&
      state.digitalInputs[request.index]) {
    std::int32_t& count = state.counters[request.index];
    // The counter wraps to 0 after INT32_MAX, as adding 1 there would overflow a signed integer.
    count = count == INT32_MAX ? 0 : count + 1;
  }
  return true;
}

// Reads the options of a shape into the signal, in codes for `range`.
std::string ReadSignalOptions(std::span<const std::string_view> words, std::size_t first,
                              const ChannelRange& range, Signal& signal) {
  const bool noise = signal.shape == Shape::Noise;
  const double highest = static_cast<double>(range.highest);
  // Defaults, in codes, for the options not given. With a highest code of 255, the mean is 127.5
  // rounded to 128.
  double low = 0;
  double high = highest;
  double mean = std::round(highest / 2);
  double spread = range.onOff ? 0 : 10;
  std::int64_t period = noise ? 10000 : kMicroseconds;
  double phase = 0;
  double duty = 0.5;
  double seed = 1;
  const std::string codes = "0 to " + NumberText(highest);
  // Options come in pairs of name and value. One given twice keeps its last value, and an odd word
  // at the end is an option without its value.
  for (std::size_t i = first; i < words.size(); i += 2) {
    const std::string_view option = words[i];
    if (i + 1 == words.size()) return std::string(option) + " needs a value";
    const std::string_view value = words[i + 1];
    const std::string text(value);
    // Reads the value into `into` if it lies within the bounds; otherwise leaves the default there
    // and answers the message.
    const auto number = [&](double lowest, double most, double& into, const char* what) {
      const std::optional<double> read = ReadRealNumber(value, lowest, most);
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
      // The bound is the last millionth below 1, so the phase stored in millionths does not round
      // up to a whole period.
      problem = number(0, 0.999999, phase, "a part of the period from 0 to below 1");
    } else if (signal.shape == Shape::Square && option == "--duty") {
      problem = number(0, 1, duty, "a part of the period from 0 to 1");
    } else if (noise && option == "--mean") {
      problem = number(0, highest, mean, codes.c_str());
    } else if (noise && option == "--spread") {
      problem = number(0, highest, spread, codes.c_str());
    } else if (noise && option == "--seed") {
      problem = number(0, 4294967295.0, seed, "a whole number from 0 to 4294967295");
      // A double holds whole numbers of this size exactly, so the cast to an integer at the end
      // loses nothing.
      if (problem.empty() && seed != std::floor(seed)) problem = "--seed takes a whole number";
    } else {
      return "a " + std::string(kShapeNames[static_cast<int>(signal.shape)]) +
             " signal takes no '" + std::string(option) + "'";
    }
    if (!problem.empty()) return problem;
  }
  // Compared after the loop, because --min and --max may come in either order. Equal ones are
  // allowed and give a constant level.
  if (low > high) return "--min is above --max";
  if (noise) {
    // Noise is stored as its two bounds: mean 128 and spread 10 give 118 to 138. With a highest
    // code of 255, mean 250 and spread 10 would reach 260 and are refused.
    low = mean - spread;
    high = mean + spread;
    if (low < 0 || high > highest) return "the noise would leave " + codes;
  }
  // Stored as whole thousandths of a code, so 2.5 becomes 2500. Rounding matters, as many decimal
  // fractions are not exact in a double.
  signal.low = std::llround(low * kThousandths);
  signal.high = std::llround(high * kThousandths);
  signal.period = period;
  signal.phase = std::llround(phase * kMillionths);
  signal.duty = std::llround(duty * kMillionths);
  signal.seed = static_cast<std::int64_t>(seed);
  return {};
}

// `file CSV [--loop] [--column NAME]`, the words from the shape on.
std::string ReadSeriesOptions(std::span<const std::string_view> words, const ChannelRange& range,
                              SignalChange& request) {
  // The words are the input's kind, its number, `file` and the CSV's path, so options begin at the
  // fifth.
  if (words.size() < 4) return "a file signal takes the file of its series";
  std::string_view column;
  for (std::size_t i = 4; i < words.size(); ++i) {
    if (words[i] == "--loop") {
      request.signal.loops = true;
    } else if (words[i] == "--column" && i + 1 < words.size()) {
      // Steps over the name, so that a column called --loop is not taken for the option. A
      // --column with no word after it falls to the refusal below.
      column = words[++i];
    } else {
      return "a file signal takes --loop and --column NAME, not '" + std::string(words[i]) + "'";
    }
  }
  std::int64_t lasting = 0;
  if (std::string problem =
          ReadSeries(std::string(words[3]), column, range, request.points, &lasting);
      !problem.empty()) {
    return problem;
  }
  if (request.signal.loops) {
    // It begins again when the file says it ends (a VCD's last time), or else one interval
    // after its last point, as a CSV record's next line would have come.
    const std::size_t count = request.points.size();
    // The fallback period needs the interval between the last two points.
    if (count < 2) return "a series that loops has two points at least";
    const std::int64_t last = request.points[count - 1].at;
    // Points at 0, 1000 and 2000 give 2000 + 1000 = 3000, while a file that says it lasts 2500
    // gives 2500. A period equal to the last point's time would leave that point no time to show.
    request.signal.period = lasting > last ? lasting : 2 * last - request.points[count - 2].at;
  }
  return {};
}

}  // namespace

std::string ReadSignalChange(std::span<const std::string_view> words, SignalChange& request) {
  if (words.size() < 3) return "signal takes ain or din, its number and a shape, or off";
  if (std::string problem = ReadDrivenInput(words[0], words[1], request.kind, request.index);
      !problem.empty()) {
    return problem;
  }
  // Taken only now, as ReadDrivenInput has just set the kind.
  const ChannelRange* range = &ChannelOf(request.kind);
  if (words[2] == "off") {
    if (words.size() != 3) return "signal ... off takes no option";
  } else {
    // Starts at 1 to pass over the entry for no shape. The cast relies on kShapeNames being in the
    // order of Shape; a word that matches none leaves the signal inactive, which is refused next.
    for (std::size_t shape = 1; shape < std::size(kShapeNames); ++shape) {
      if (words[2] == kShapeNames[shape]) request.signal.shape = static_cast<Shape>(shape);
    }
    if (!request.signal.active()) {
      return "a shape is sine, square, triangle, sawtooth or noise, not '" + std::string(words[2]) +
             "'";
    }
    if (request.signal.shape == Shape::Noise && range->onOff) {
      return "noise is for analog inputs: a digital input's pulses must be countable";
    }
    if (request.signal.shape == Shape::File) {
      if (std::string problem = ReadSeriesOptions(words, *range, request); !problem.empty()) {
        return problem;
      }
    } else if (std::string problem = ReadSignalOptions(words, 3, *range, request.signal);
               !problem.empty()) {
      return problem;
    }
  }
  return {};
}

ChangeOutcome ApplySignalChange(const SignalChange& change) {
  SignalRequest request{change, {}, {}, 0};
  if (change.signal.shape == Shape::File) {
    const auto count = static_cast<std::int64_t>(change.points.size());
    // Sized first, because FormatSeriesFile writes straight into this buffer. Formatting here
    // keeps that work out of the time the lock is held.
    request.file.resize(static_cast<std::size_t>(SeriesFileSize(count)));
    request.checksum = FormatSeriesFile(change.points.data(), count, request.file.data());
  }
  const StateStatus status = UpdateBoardState(ChangeSignal, &request, true);
  return ChangeMade(status, request.refusal);
}
