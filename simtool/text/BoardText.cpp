/*
 * Turns the board's state, its faults, its clock, its inputs' sources and the status of its log
 * into text for people and JSON for scripts. StateDocument and FaultLines take the stored state
 * and ask for the board's time themselves, while FormatState prints the values it is given, so its
 * caller applies the faults first. The sentences for people and the JSON documents share small
 * helpers for paths, times and channel names, so both call a channel by the same word and number.
 * SourceName decides what moves an input, and SourceText builds on its exact words. Nothing is
 * kept between calls: the path is looked up anew each time it is needed.
 */
#include "simtool/text/BoardText.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "simboard/FaultEffects.h"
#include "simboard/StateText.h"
#include "simtool/text/Durations.h"

namespace {

std::string SystemErrorText(platform::SystemError error) {
  char text[256];
  platform::DescribeSystemError(error, text, sizeof text);
  return text;
}

// What is wrong with the state, and what would help, for people.
struct Explanation {
  // A clause without its full stop: DescribeStateProblem puts it after "cannot be used: " and adds
  // the stop.
  std::string what;
  // Whole sentences for a line of their own, or empty when there is no advice to give.
  std::string help;
};

// Each case but None returns its own pair; None leaves the switch for the "no problem" at the end.
// The reason, lock path and reset hint are built up front for whichever cases use them. The reset
// hint goes only with states of another version, damaged ones and series files that are missing or
// damaged.
Explanation Explain(const StateStatus& status) {
  const std::string reason = SystemErrorText(status.error);
  const std::string lock = StatePathText() + ".lock";
  const std::string reset = "Run 'z8055-sim reset' to replace it with a fresh board.";
  switch (status.problem) {
    case StateProblem::None:
      break;
    case StateProblem::NoLocation:
      return {"there is no place for it", "Set Z8055_SIM_STATE, XDG_STATE_HOME or HOME."};
    case StateProblem::PathTooLong:
      // The 4095 bytes are the 4096 of StatePathText's buffer less the closing null.
      return {
          "its path is too long (the state path, from Z8055_SIM_STATE or the state folder, "
          "may hold 4095 bytes)",
          "Set Z8055_SIM_STATE to a shorter path."};
    case StateProblem::Link:
      return {"it is a symbolic link, and the board keeps its state only in a regular file",
              "Point Z8055_SIM_STATE at the file itself."};
    case StateProblem::Directory:
      return {"it is a directory", "Point Z8055_SIM_STATE at a file in it."};
    case StateProblem::NotRegular:
      return {"it is a device, a FIFO or a socket, not a regular file",
              "Point Z8055_SIM_STATE at a regular file."};
    case StateProblem::NotOwned:
      return {"it belongs to another user", "The board uses only files of the user running it."};
    case StateProblem::Unreadable:
      return {"it cannot be read: " + reason, ""};
    case StateProblem::NotOurs:
      // No hint of replacing it: it may be anything of the user's, the board's log included.
      return {"it does not begin like a board state",
              "Point Z8055_SIM_STATE at the board's state, or at a path with no file for a "
              "fresh board."};
    case StateProblem::OtherVersion:
      return {"it is a board state of another version", reset};
    case StateProblem::Damaged:
      return {"it is truncated or damaged", reset};
    case StateProblem::SeriesMissing:
      return {"a series file it names (" + StatePathText() + ".series-*.bin) is missing", reset};
    // A series file can be damaged without a system error behind it, so the reason is added in
    // brackets only when there is one.
    case StateProblem::SeriesDamaged:
      return {"a series file it names (" + StatePathText() +
                  ".series-*.bin) is truncated or damaged" +
                  (status.error != platform::kNoError ? " (" + reason + ")" : std::string()),
              reset};
    case StateProblem::Busy:
      // Whole seconds by integer division: a wait of 2500 ms would read "2 s".
      return {"another process has held its lock " + lock + " for more than " +
                  std::to_string(kLockWaitMilliseconds / 1000) + " s (" + reason + ")",
              "Try again once that process has finished."};
    case StateProblem::LockUnusable:
      return {"its lock file " + lock + " cannot be used: " + reason, ""};
    case StateProblem::NotWritable:
      return {"it cannot be written: " + reason,
              "Outputs sent meanwhile are not kept. Make the file and its folder writable, or "
              "free some space."};
    case StateProblem::WriteFailed:
      return {"an earlier write of it failed (" + reason +
                  "), so outputs sent since then were not kept",
              "Once it can be written again, any change made with z8055-sim (for example "
              "'z8055-sim plug') clears this."};
    case StateProblem::Held:
      return {"a scenario's run holds its board time", ""};
  }
  return {"no problem", ""};
}

}  // namespace

// Answers a placeholder instead of failing, so messages can be built even when the path itself is
// the problem. Callers add suffixes such as ".lock" and ".log" to whatever comes back.
std::string StatePathText() {
  char path[4096];
  return BoardStatePath(path, sizeof path).ok() ? std::string(path) : std::string("(no location)");
}

// Accepts a decimal integer only if it fills the whole text. Empty text, a leading space or "+",
// and a number too large for long long are refused. For "12x" the parse stops at the x, so the
// answer is false although value already holds 12: use value only after true.
bool ParseInteger(std::string_view text, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The problem comes first and the advice, if there is any, after a line end. The scripts' view in
// Watch.cpp keeps only what precedes the first line end, so the first line has to make sense
// alone.
std::string DescribeStateProblem(const StateStatus& status) {
  const Explanation explanation = Explain(status);
  std::string message =
      "the board state in " + StatePathText() + " cannot be used: " + explanation.what + ".";
  if (!explanation.help.empty()) message += "\n" + explanation.help;
  return message;
}

std::string LocalTime(long long seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  // The "?" stays when the time cannot be expressed as a local date and localtime answers null.
  char text[64] = "?";
  if (const std::tm* local = std::localtime(&time)) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  }
  return text;
}

// Empty while the log has no problem. Otherwise one sentence with the time recording stopped and
// the reason, then the advice on a second line where the case sets one; CannotRotate sets none.
std::string DescribeLogStatus(const CallLogStatus& status) {
  std::string why;
  std::string help;
  const std::string log = StatePathText() + ".log";
  switch (status.problem) {
    case LogProblem::None:
      return {};
    case LogProblem::CurrentNotOurs:
      why = log + " is not a log of the board's, and the board writes only its own";
      help = "Move that file away: the board begins a new log.";
      break;
    case LogProblem::OlderNotOurs:
      why = "the log is full, and " + log +
            ".old, where it would be moved to begin anew, is not a log of the board's";
      help = "Move " + log + ".old away: the board begins a new log.";
      break;
    case LogProblem::CannotWrite:
      why = "it cannot be written: " + SystemErrorText(status.error);
      help = "Free some space, or make it writable: the log goes on by itself.";
      break;
    case LogProblem::CannotRotate:
      why = "the full log cannot be moved to " + log + ".old: " + SystemErrorText(status.error);
      break;
  }
  std::string message = "the log of calls has recorded nothing since " +
                        LocalTime(status.stoppedSince) + ": " + why + ".";
  if (!help.empty()) message += "\n" + help;
  return message;
}

namespace {

// A board time: seconds on a virtual clock, the local time on the wall clock.
std::string TimeText(std::int64_t at, const BoardClock& clock) {
  // Board times are in microseconds and LocalTime takes seconds, so a wall clock time loses its
  // fraction here.
  return clock.isVirtual ? SecondsText(at) + " s" : LocalTime(at / kMicroseconds);
}

// An amount kept in parts of `scale` (a power of ten), as a decimal written in full: "%g"
// would round a drift of 1234.567 codes an hour to 1234.57.
std::string ScaledText(std::int64_t amount, std::int64_t scale) {
  // The magnitude is taken in unsigned arithmetic because the lowest 64-bit value has no positive
  // counterpart, and negating it as signed would overflow.
  const std::uint64_t size =
      amount < 0 ? 0ULL - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
  const std::uint64_t parts = static_cast<std::uint64_t>(scale);
  // The sign is written apart from the digits: -500 in thousandths has a whole part of 0, which
  // alone would lose the minus of "-0.5".
  std::string text = (amount < 0 ? "-" : "") + std::to_string(size / parts);
  // Adding the scale puts a 1 before the remainder and so keeps its leading zeros. With 1050 in
  // thousandths, 1000 + 50 gives "1050", without the 1 "050", and with the closing zeros dropped
  // the result is "1.05". This needs a scale that is a power of ten.
  std::string fraction = std::to_string(parts + size % parts).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? text : text + "." + fraction;
}

double Seconds(std::int64_t microseconds) {
  return static_cast<double>(microseconds) / 1e6;
}

// One fault as a JSON object: the members common to all kinds first, then those of its kind. The
// caller passes the time, so that "holds" is judged at the same moment as the values in the
// document.
nlohmann::ordered_json FaultDocument(const Fault& fault, std::int64_t now) {
  const FaultKindInfo& info = FaultKindOf(fault.kind);
  // The channel is null unless the kind acts on one, so the member is there for each kind.
  nlohmann::ordered_json document = {{"kind", info.name}, {"channel", nullptr}};
  if (info.channelCount > 0) {
    document["channel"] = std::string(ChannelOf(fault.channel).word) + " " +
                          std::to_string(fault.index + kFirstChannel);
  }
  document["from_s"] = Seconds(fault.from);
  // Null stands for a fault without an end; kNever itself is not written out as a time.
  document["until_s"] = nullptr;
  if (fault.until != kNever) document["until_s"] = Seconds(fault.until);
  document["holds"] = fault.holds(now);
  switch (fault.kind) {
    case FaultKind::Stuck:
      document["level"] = fault.amount;
      break;
    case FaultKind::Open:
      // For an open input the amount is a flag: nonzero floats, zero reads full scale. The seed is
      // written only when it floats.
      document["floating"] = fault.amount != 0;
      if (fault.amount != 0) document["seed"] = fault.seed;
      break;
    case FaultKind::Drift:
      document["per_hour"] = static_cast<double>(fault.amount) / kMillionths;
      break;
    case FaultKind::Noise:
      document["amplitude"] = static_cast<double>(fault.amount) / kThousandths;
      document["seed"] = fault.seed;
      break;
    case FaultKind::Miss:
      document["every"] = fault.amount;
      break;
    case FaultKind::Slow:
      document["per_call_s"] = Seconds(fault.amount);
      break;
    case FaultKind::Unplug:
    case FaultKind::None:
      break;
  }
  return document;
}

}  // namespace

// The same facts as FaultDocument in words. What the amount means depends on the kind: a level, a
// flag, scaled codes, a count of edges or a duration, so a new kind needs its case in both
// functions.
std::string FaultText(const Fault& fault, const BoardClock& clock) {
  const FaultKindInfo& info = FaultKindOf(fault.kind);
  std::string text = info.name;
  if (info.channelCount > 0) {
    text += std::string(" ") + ChannelOf(fault.channel).word + " " +
            std::to_string(fault.index + kFirstChannel);
  }
  switch (fault.kind) {
    case FaultKind::Stuck:
      text += " at " + std::to_string(fault.amount);
      break;
    case FaultKind::Open:
      text += fault.amount != 0 ? ", floating (seed " + std::to_string(fault.seed) + ")"
                                : ", full scale";
      break;
    case FaultKind::Drift:
      // ScaledText gives the exact decimal, where the JSON document divides into a double.
      text += ", " + ScaledText(fault.amount, kMillionths) + " codes an hour";
      break;
    case FaultKind::Noise:
      text += ", amplitude " + ScaledText(fault.amount, kThousandths) + " (seed " +
              std::to_string(fault.seed) + ")";
      break;
    case FaultKind::Miss:
      text += ", one edge in " + std::to_string(fault.amount) + " missed";
      break;
    case FaultKind::Slow:
      text += ", " + DurationText(fault.amount) + " per call";
      break;
    case FaultKind::Unplug:
    case FaultKind::None:
      break;
  }
  text += ", from " + TimeText(fault.from, clock);
  if (fault.until != kNever) text += " until " + TimeText(fault.until, clock);
  return text;
}

std::vector<std::string> FaultLines(const BoardState& state) {
  std::vector<std::string> lines;
  // Without faults the loop below does not run, so the 0 is not used and the board's time is not
  // asked for.
  const std::int64_t now = state.faults.used == 0 ? 0 : BoardTime(state);
  for (const Fault& fault :
       std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    // The order of the tests matters: a fault that holds has also begun, so only one that fails
    // the first test and passes the second has ended. One still to come gets no remark, as its
    // "from" time already tells it.
    lines.push_back(FaultText(fault, state.clock) + (fault.holds(now)   ? " (holds now)"
                                                     : fault.begun(now) ? " (ended)"
                                                                        : ""));
  }
  return lines;
}

std::string StateDocument(const BoardState& source, const CallLogStatus& log) {
  // The time is taken once and serves both the values as read and each fault's "holds", so the two
  // cannot disagree within one document.
  const std::int64_t now = source.faults.used == 0 ? 0 : BoardTime(source);
  const BoardState state = AsRead(source, now);
  nlohmann::ordered_json document = {
      {"format", kStateDocumentFormat},
      {"state_file", StatePathText()},
      {"plugged", state.plugged},
  };
  for (const ChannelRange& range : kChannels) {
    // An ordered_json object keeps its members in a vector, so adding a member can move the
    // others. This reference is used only until the next range adds its own.
    auto& values = document[range.member] = nlohmann::ordered_json::array();
    for (int i = 0; i < range.count; ++i) {
      const std::int32_t value = ChannelValue(state, range.kind, i);
      // On/off channels become true or false, the others numbers.
      values.push_back(range.onOff ? nlohmann::ordered_json(value != 0)
                                   : nlohmann::ordered_json(value));
    }
  }
  // Members are written in the order they are first added, so these lines fix the layout; the code
  // below only fills them in.
  document["clock"] = {{"virtual", state.clock.isVirtual}};
  document["sources"] = nlohmann::ordered_json::object();
  document["wires"] = nlohmann::ordered_json::object();
  document["faults"] = nlohmann::ordered_json::array();
  document["call_log"] = {{"recording", log.recording()}};
  for (const Fault& fault :
       std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    document["faults"].push_back(FaultDocument(fault, now));
  }
  // A wall clock has neither member: "virtual" false stands alone.
  if (state.clock.isVirtual) {
    document["clock"]["time_s"] = static_cast<double>(state.clock.now) / 1e6;
    document["clock"]["step_s"] = static_cast<double>(state.clock.step) / 1e6;
  }
  for (const ChannelRange& range : kInputChannels) {
    // Counters are left out, as SourceText's callers do too: only the digital and analog inputs
    // have a source listed.
    if (range.kind == ChannelKind::Counter) continue;
    auto& sources = document["sources"][range.member] = nlohmann::ordered_json::array();
    auto& wires = document["wires"][range.member] = nlohmann::ordered_json::array();
    for (int i = 0; i < range.count; ++i) {
      sources.push_back(SourceName(state, range.kind, i));
      // Used without a test for null, unlike in SourceName, so this counts on each input left
      // after the skip above having a wire entry, active or not.
      const Wire& wire = *InputWire(state, range.kind, i);
      // The null keeps the array in step with the channels: entry 0 is the first input, whether or
      // not a wire leads to it.
      if (!wire.active()) {
        wires.push_back(nullptr);
        continue;
      }
      wires.push_back({{"from", WireOrigin(wire)},
                       {"gain", static_cast<double>(wire.gain) / kMillionths},
                       {"offset", static_cast<double>(wire.offset) / kMillionths},
                       {"lag_s", static_cast<double>(wire.lag) / 1e6},
                       {"delay_s", static_cast<double>(wire.delay) / 1e6},
                       {"pending", wire.pendingCount}});
    }
  }
  if (!log.recording()) {
    // Seconds as the log status holds them, not the local time that the sentence in "problem"
    // spells out.
    document["call_log"]["since"] = log.stoppedSince;
    document["call_log"]["problem"] = DescribeLogStatus(log);
  }
  // A path is bytes; a byte that is not UTF-8 becomes U+FFFD, so the document stays JSON.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Bytes that are not UTF-8 are replaced here too, since dump would otherwise throw on them. Unlike
// StateDocument, this adds no line end.
std::string ErrorDocument(std::string_view text) {
  return nlohmann::json{{"error", text}}.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
}

// An active signal is named before a wire, and "person" is what remains when neither is active.
// SourceText, ShowText and the watch screen compare against the words "wire" and "person", so
// these cannot change alone. The shape's number indexes kShapeNames, whose order must follow the
// enum.
std::string SourceName(const BoardState& state, ChannelKind kind, int index) {
  const Signal* signal = InputSignal(state, kind, index);
  if (signal != nullptr && signal->active()) return kShapeNames[static_cast<int>(signal->shape)];
  const Wire* wire = InputWire(state, kind, index);
  return wire != nullptr && wire->active() ? "wire" : "person";
}

// Anything but an analog output counts as a digital one. Outputs are numbered from 0 inside and
// from kFirstChannel in text.
std::string WireOrigin(const Wire& wire) {
  const ChannelKind output =
      wire.from == WireFrom::AnalogOutput ? ChannelKind::AnalogOutput : ChannelKind::DigitalOutput;
  return std::string(ChannelOf(output).word) + " " + std::to_string(wire.output + kFirstChannel);
}

// The source as a phrase that fits after "follows". "person" comes back bare, so that callers can
// test for it and leave the input out.
std::string SourceText(const BoardState& state, ChannelKind kind, int index) {
  std::string name = SourceName(state, kind, index);
  if (name == "person") return name;
  if (name != "wire") return "a " + name + " signal";
  // The pointer can be followed here, because SourceName says "wire" only after finding an active
  // one.
  const Wire& wire = *InputWire(state, kind, index);
  char numbers[96];
  // Gain and offset are rounded to six significant digits by %g; the JSON document carries them as
  // doubles instead.
  std::snprintf(numbers, sizeof numbers, ", gain %g, offset %g, lag ",
                static_cast<double>(wire.gain) / kMillionths,
                static_cast<double>(wire.offset) / kMillionths);
  std::string text = "a wire from " + WireOrigin(wire) + numbers;
  text += DurationText(wire.lag) + ", delay " + DurationText(wire.delay);
  return text;
}

std::string FormatState(const BoardState& state) {
  char text[kStateTextCapacity];
  // The string is built from the length FormatBoardState answers, so it does not depend on a
  // closing null.
  std::string line(text, FormatBoardState(state, text));
  line.erase(0, line.find('\n') + 1);  // the format's own first line
  // The values only: the clock's and the signals' lines say how they move, not where they are.
  line.erase(line.find("\nclock ") + 1);
  for (char& byte : line) byte = byte == '\n' ? ' ' : byte;
  // The loop above turned the last line end into a space too, so it is put back: "a 1\nb 2\n"
  // becomes "a 1 b 2\n". The line must not be empty here.
  line.back() = '\n';
  return line;
}

std::string ClockText(const BoardClock& clock) {
  if (!clock.isVirtual) return "real (the wall clock)";
  std::string text = "virtual, at " + SecondsText(clock.now) + " s";
  // A step of 0 means reads "no step", rather than a duration of zero.
  text += clock.step > 0 ? ", step " + DurationText(clock.step) : ", no step";
  return text;
}
