// The simulated board's state as text.
#include "simboard/StateText.h"

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "simboard/BoundedText.h"

namespace {

// Also serves as the name of the first line: ParseBoardState reads it like the name of any other
// line, followed by one integer, the version.
constexpr const char* kMagic = "z8055-sim-state";
constexpr int kVersion = 2;
constexpr int kFirstVersion = 1;  // read as a state with no signal and the wall clock

// What the lines of signals and wires name, by the channel table's words: the inputs a signal
// or a wire drives, in the order their lines are written ("signal ain 1", "wire din 1"), and
// the outputs a wire comes from ("dout 2").
constexpr ChannelKind kDrivenInputs[] = {ChannelKind::AnalogInput, ChannelKind::DigitalInput};
// Ties a wire's source to its channel kind, which gives the word and the channel count. ReadWire
// and FormatBoardState both go through the table below, so what one writes the other knows.
struct WireSource {
  WireFrom from;
  ChannelKind kind;
};
constexpr WireSource kWireSources[] = {{WireFrom::AnalogOutput, ChannelKind::AnalogOutput},
                                       {WireFrom::DigitalOutput, ChannelKind::DigitalOutput}};

// Reads one line "name v1 v2 ..." of `count` integers from `lowest` to `highest`.
class LineReader {
 public:
  // Keeps pointers into the text, which must outlive the reader and needs no NUL at its end. A
  // read that fails can leave the position in the middle of a line, so the caller has to give up
  // the whole text then.
  LineReader(const char* text, std::size_t size) : at_(text), end_(text + size) {}

  template <typename Value>
  bool Read(std::string_view name, Value* values, int count, long long lowest, long long highest) {
    // With least equal to most every value is required, and a short line fails.
    return ReadSome(name, values, count, count, lowest, highest);
  }

  // A line of `least` to `most` integers; the ones it lacks are left as they are.
  template <typename Value>
  bool ReadSome(std::string_view name, Value* values, int least, int most, long long lowest,
                long long highest) {
    // ReadWord matches only a beginning, but the space that ReadNumber asks for next keeps a
    // longer name from passing as this one.
    if (!ReadWord(name)) return false;
    for (int i = 0; i < most; ++i) {
      // The line may end only once `least` values are in. For "clock 0 0 0" with 3 to 4 values,
      // the fourth round sees the line end and stops, leaving values[3] alone; the line end itself
      // is left for ReadLineEnd.
      if (i >= least && at_ != end_ && *at_ == '\n') break;
      long long value = 0;
      if (!ReadNumber(value, lowest, highest)) return false;
      // The cast checks nothing: the bounds a caller passes must fit in Value.
      values[i] = static_cast<Value>(value);
    }
    // A number beyond `most` fails here, since a space stands where the line end should be.
    return ReadLineEnd();
  }

  // A line of what moves an input: a signal or a wire. A line that begins like one and is
  // not one leaves the state unusable, never half-read as something else.
  bool ReadDriver(BoardState& state) {
    ChannelKind kind = ChannelKind::AnalogInput;
    int index = 0;
    if (ReadWord("signal")) {
      // The signal is filled in place in the state, so a line that fails halfway leaves it partly
      // written. That is why ParseBoardState works on a state of its own.
      return ReadWhichInput(kind, index) && ReadSignal(*InputSignal(state, kind, index));
    }
    if (ReadWord("wire")) {
      return ReadWhichInput(kind, index) && ReadWire(*InputWire(state, kind, index));
    }
    if (ReadWord("fault")) return ReadFault(state.faults);
    return false;
  }

  // Whether a series line held its points, as the board's earlier versions wrote it.
  bool SawInlineSeries() const { return inlineSeries_; }

  bool ReadInput(std::string_view name, BoardState& state, ChannelKind kind) {
    const ChannelRange& range = ChannelOf(kind);
    // Holds the whole line before any of it is set in the state; kMostInputs must be no less than
    // the count of any input kind read through here.
    std::int32_t values[kMostInputs];
    if (!Read(name, values, range.count, range.lowest, range.highest)) return false;
    for (int i = 0; i < range.count; ++i) SetInputValue(state, kind, i, values[i]);
    return true;
  }

  bool AtEnd() const { return at_ == end_; }

 private:
  // " ain N" or " din N".
  bool ReadWhichInput(ChannelKind& kind, int& index) {
    if (!ReadWord(" ")) return false;
    for (const ChannelKind driven : kDrivenInputs) {
      // A word that doesn't match leaves the position where it was, so the next kind is tried at
      // the same place.
      if (!ReadWord(ChannelOf(driven).word)) continue;
      long long number = 0;
      if (!ReadNumber(number, kFirstChannel, ChannelOf(driven).count)) return false;
      kind = driven;
      index = ChannelIndex(driven, number);
      return true;
    }
    return false;
  }

  // After "signal ain|din N": " SHAPE SINCE LOW HIGH PERIOD PHASE DUTY SEED", or for a series
  // " file SINCE LOOP COUNT CHECKSUM" (LOOP: its period, or 0).
  bool ReadSignal(Signal& signal) {
    if (signal.active() || !ReadWord(" ")) return false;  // one line per input
    // The first name that matches wins, so no name in the table may be the beginning of a later
    // one. Entry 0 is left out: a file cannot name it.
    for (std::size_t shape = 1; shape < std::size(kShapeNames) && !signal.active(); ++shape) {
      if (ReadWord(kShapeNames[shape])) signal.shape = static_cast<Shape>(shape);
    }
    // Levels are kept in thousandths of a code, so this is the largest 32-bit code times 1000:
    // 2147483647000, well within the 18 digits ReadNumber takes.
    constexpr long long kHighestCode = 1000LL * INT32_MAX;
    constexpr long long kTime = INT64_MAX / 4;
    if (signal.shape == Shape::File) {
      long long values[3];
      // A start time can be negative: when the clock goes from wall time to a virtual one that
      // starts at 0, the times kept in the state are shifted back with it.
      const long long ranges[3][2] = {{-kTime, kTime}, {0, kTime}, {1, kMostSeriesPoints}};
      for (int i = 0; i < 3; ++i) {
        if (!ReadNumber(values[i], ranges[i][0], ranges[i][1])) return false;
      }
      signal.since = values[0];
      signal.period = values[1];
      // Looping has no field of its own in the line. A period of 0 says the series plays once,
      // which is what FormatBoardState writes for one that doesn't loop.
      signal.loops = values[1] > 0;
      signal.count = values[2];
      // A checksum that fails to read doesn't move the position, so the same characters can be
      // tried again as the first point of an inline series.
      if (!ReadChecksum(signal.checksum)) {
        // "AT VALUE AT VALUE...": the points themselves, all of them numbers.
        long long at = 0;
        // The first point of such a series stands at time 0, so " 0 " is what tells it from plain
        // damage. The line is refused either way; the flag only decides which problem
        // ParseBoardState answers.
        inlineSeries_ = ReadNumber(at, 0, 0) && ReadWord(" ");
        return false;
      }
      return ReadLineEnd();
    }
    long long values[7];
    // One pair for each value, in the order of the line. The period starts at 1, and the phase
    // ends one millionth short of a whole period, while the duty may be a whole one.
    const long long ranges[7][2] = {{-kTime, kTime}, {0, kHighestCode},    {0, kHighestCode},
                                    {1, kTime},      {0, kMillionths - 1}, {0, kMillionths},
                                    {0, UINT32_MAX}};
    for (int i = 0; i < 7; ++i) {
      if (!ReadNumber(values[i], ranges[i][0], ranges[i][1])) return false;
    }
    signal.since = values[0];
    signal.low = values[1];
    signal.high = values[2];
    signal.period = values[3];
    signal.phase = values[4];
    signal.duty = values[5];
    signal.seed = values[6];
    // The test for an active signal catches a missing shape name: with two spaces after the
    // input's number, the seven values would read well and leave the shape unset.
    return signal.active() && signal.low <= signal.high && ReadLineEnd();
  }

  // After "wire ain|din N": " aout|dout M GAIN OFFSET LAG DELAY SINCE START TARGET COUNT
  // [AT TARGET]..."
  bool ReadWire(Wire& wire) {
    if (wire.active() || !ReadWord(" ")) return false;  // one line per input
    long long outputs = 0;
    for (const WireSource& source : kWireSources) {
      if (ReadWord(ChannelOf(source.kind).word)) {
        wire.from = source.from;
        // The count becomes the upper bound of the first number below, so an output the board
        // doesn't have is refused here and is never used as an index.
        outputs = ChannelOf(source.kind).count;
        break;
      }
    }
    if (!wire.active()) return false;
    constexpr long long kTime = INT64_MAX / 4;
    constexpr long long kFactor = kMostWireFactor;
    constexpr long long kLevel = kMostWireLevel;
    long long values[9];
    const long long ranges[9][2] = {
        {kFirstChannel, outputs}, {-kFactor, kFactor}, {-kFactor, kFactor},
        {0, kTime / 4},           {0, kTime / 4},      {-kTime, kTime},
        {-kLevel, kLevel},        {-kLevel, kLevel},   {0, kMostPendingChanges}};
    for (int i = 0; i < 9; ++i) {
      if (!ReadNumber(values[i], ranges[i][0], ranges[i][1])) return false;
    }
    // The file counts outputs from kFirstChannel, the state from 0; FormatBoardState adds
    // kFirstChannel back.
    wire.output = static_cast<std::int8_t>(values[0] - kFirstChannel);
    wire.gain = values[1];
    wire.offset = values[2];
    wire.lag = values[3];
    wire.delay = values[4];
    wire.since = values[5];
    wire.start = values[6];
    wire.target = values[7];
    // Must be set before the loop, whose span takes its length from it. The range above, up to
    // kMostPendingChanges, bounds how many entries of wire.pending are written.
    wire.pendingCount = static_cast<std::int8_t>(values[8]);
    for (PendingChange& change :
         std::span(wire.pending, static_cast<std::size_t>(wire.pendingCount))) {
      long long at = 0;
      long long target = 0;
      if (!ReadNumber(at, -kTime, kTime) || !ReadNumber(target, -kLevel, kLevel)) return false;
      change = {at, target};
    }
    return ReadLineEnd();
  }

  // After "fault": " KIND [WORD N] FROM UNTIL|never AMOUNT SEED EDGES"; one fault per kind
  // and channel.
  bool ReadFault(FaultTable& table) {
    // A full table is refused before anything is read, as the entry added at the end would land
    // past the array.
    if (table.used == kMostFaults || !ReadWord(" ")) return false;
    // Built apart from the table, so that the search for a fault in the same slot meets only the
    // earlier ones.
    Fault fault;
    for (std::size_t kind = 1; kind < std::size(kFaultKinds) && !fault.active(); ++kind) {
      if (ReadWord(kFaultKinds[kind].name)) fault.kind = static_cast<FaultKind>(kind);
    }
    if (!fault.active()) return false;
    const FaultKindInfo& info = FaultKindOf(fault.kind);
    if (info.channelCount > 0) {
      if (!ReadWord(" ")) return false;
      bool named = false;
      for (const ChannelKind channel :
           std::span(info.channels, static_cast<std::size_t>(info.channelCount))) {
        // Only the channel kinds listed for this kind of fault are tried, so a fault on a channel
        // it cannot have ends with `named` still false. Once one has matched, the rest are passed
        // over.
        if (named || !ReadWord(ChannelOf(channel).word)) continue;
        long long number = 0;
        if (!ReadNumber(number, kFirstChannel, ChannelOf(channel).count)) return false;
        fault.channel = channel;
        fault.index = static_cast<std::int8_t>(ChannelIndex(channel, number));
        named = true;
      }
      if (!named) return false;
    }
    constexpr long long kTime = INT64_MAX / 4;
    long long from = 0;
    long long until = 0;
    long long amount = 0;
    long long seed = 0;
    long long edges = 0;
    if (!ReadNumber(from, -kTime, kTime)) return false;
    // The word is read with its space: if it isn't there, that space is still unread for
    // ReadNumber.
    if (ReadWord(" never")) {
      until = kNever;
    } else if (!ReadNumber(until, from + 1, kTime)) {
      return false;
    }
    // The order matters: the bound for the edges uses the amount just read. A Miss fault with
    // amount 3 takes 0 to 2 edges; any other kind takes only 0.
    if (!ReadNumber(amount, info.leastAmount, info.mostAmount) ||
        !ReadNumber(seed, -kMostFaultSeed, kMostFaultSeed) ||
        !ReadNumber(edges, 0, fault.kind == FaultKind::Miss ? amount - 1 : 0)) {
      return false;
    }
    fault.from = from;
    fault.until = until;
    fault.amount = amount;
    fault.seed = seed;
    fault.edges = edges;
    for (const Fault& other : std::span(table.faults, static_cast<std::size_t>(table.used))) {
      if (other.sameSlot(fault)) return false;
    }
    // The fault is in the table before the line end is checked. If that check fails,
    // ParseBoardState drops the whole table with its state.
    table.faults[table.used++] = fault;
    return ReadLineEnd();
  }

  // The length is compared first, so nothing past the end is read. The position moves only on a
  // match, which is what lets the callers try one word after another.
  bool ReadWord(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool ReadLineEnd() { return ReadWord("\n"); }

  // " 0123456789abcdef": 16 hex digits.
  bool ReadChecksum(std::uint64_t& value) {
    // 17 is the space and the 16 digits; a shorter rest is refused before any digit is looked at.
    if (static_cast<std::size_t>(end_ - at_) < 17 || *at_ != ' ') return false;
    value = 0;
    for (int i = 1; i <= 16; ++i) {
      const char digit = at_[i];
      const bool decimal = digit >= '0' && digit <= '9';
      // Capital letters are refused too: the writer uses small ones, so a checksum has one
      // spelling.
      if (!decimal && (digit < 'a' || digit > 'f')) return false;
      // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
      value = value << 4 | static_cast<unsigned>(decimal ? digit - '0' : digit - 'a' + 10);
    }
    at_ += 17;
    return true;
  }

  // " 123" within [lowest, highest]; at most 18 digits, so that no sum overflows.
  bool ReadNumber(long long& value, long long lowest, long long highest) {
    if (!ReadWord(" ")) return false;
    const bool negative = ReadWord("-");
    const char* start = at_;
    value = 0;
    // A nineteenth digit stays unread, and the next read fails on it, because it expects a space
    // or a line end there. So a number that is too long is refused, not cut.
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9' && at_ - start < 18) {
      value = value * 10 + (*at_++ - '0');
    }
    if (negative) value = -value;
    // A space or a minus sign with no digit behind it fails the first test, although its value
    // would be 0.
    return at_ != start && value >= lowest && value <= highest;
  }

  const char* at_;
  const char* end_;
  bool inlineSeries_ = false;
};

// The state file's line of one kind of value: "name v1 v2 ...".
template <typename Value>
void AppendLine(BoundedText& text, std::string_view name, const Value* values, int count) {
  // The name may be empty: a caller that has already written the beginning of a line uses this for
  // its numbers and the line end.
  text.Append(name);
  for (int i = 0; i < count; ++i) text.Append(' ').AppendNumber(static_cast<long long>(values[i]));
  text.Append('\n');
}

}  // namespace

// The lines up to "counted-at" must keep the order in which ParseBoardState reads them. Signals,
// wires and faults follow in a fixed order here, but the reader takes them in any order.
std::size_t FormatBoardState(const BoardState& state, char* out) {
  BoundedText text(out, kStateTextCapacity);
  text.Append(kMagic).Append(' ').AppendNumber(kVersion).Append('\n');
  text.Append("plugged ").AppendNumber(state.plugged ? 1 : 0).Append('\n');
  AppendLine(text, "analog-inputs", state.analogInputs, kAnalogInputs);
  AppendLine(text, "digital-inputs", state.digitalInputs, kDigitalInputs);
  AppendLine(text, "counters", state.counters, kCounters);
  AppendLine(text, "analog-outputs", state.analogOutputs, kAnalogOutputs);
  AppendLine(text, "digital-outputs", state.digitalOutputs, kDigitalOutputs);
  const std::int64_t clock[] = {state.clock.isVirtual ? 1 : 0, state.clock.now, state.clock.step,
                                state.clock.hold};
  AppendLine(text, "clock", clock, 4);
  AppendLine(text, "counted-at", state.countedAt, kCounters);
  const auto appendSignals = [&](ChannelKind kind) {
    for (int i = 0; i < ChannelOf(kind).count; ++i) {
      const Signal& signal = *InputSignal(state, kind, i);
      // An input without a signal gets no line, and the reader leaves it without one.
      if (!signal.active()) continue;
      text.Append("signal ").Append(ChannelOf(kind).word).Append(' ');
      text.AppendNumber(kFirstChannel + i).Append(' ');
      text.Append(kShapeNames[static_cast<int>(signal.shape)]);
      if (signal.shape == Shape::File) {
        const std::int64_t values[] = {signal.since, signal.loops ? signal.period : 0,
                                       signal.count};
        for (const std::int64_t value : values) text.Append(' ').AppendNumber(value);
        constexpr std::string_view kDigits = "0123456789abcdef";
        text.Append(' ');
        // Starts at the top four bits and keeps leading zeros, since ReadChecksum wants exactly 16
        // digits: 0xab is written 00000000000000ab.
        for (int shift = 60; shift >= 0; shift -= 4)
          text.Append(kDigits[(signal.checksum >> shift) & 0xF]);
        text.Append('\n');
        continue;
      }
      const std::int64_t values[] = {signal.since, signal.low,  signal.high, signal.period,
                                     signal.phase, signal.duty, signal.seed};
      AppendLine(text, "", values, 7);
    }
  };
  for (const ChannelKind kind : kDrivenInputs) appendSignals(kind);
  const auto appendWires = [&](ChannelKind kind) {
    for (int i = 0; i < ChannelOf(kind).count; ++i) {
      const Wire& wire = *InputWire(state, kind, i);
      if (!wire.active()) continue;
      text.Append("wire ").Append(ChannelOf(kind).word).Append(' ');
      text.AppendNumber(kFirstChannel + i);
      for (const WireSource& source : kWireSources) {
        if (source.from == wire.from) text.Append(' ').Append(ChannelOf(source.kind).word);
      }
      const int output = kFirstChannel + wire.output;
      // Sized for the nine fixed numbers and a pair for each pending change the wire can hold.
      // With two pending, 9 + 4 = 13 of them are written, and COUNT tells the reader how many
      // pairs follow.
      std::int64_t values[9 + 2 * kMostPendingChanges] = {
          output,     wire.gain,  wire.offset, wire.lag,         wire.delay,
          wire.since, wire.start, wire.target, wire.pendingCount};
      int size = 9;
      for (const PendingChange& change :
           std::span(wire.pending, static_cast<std::size_t>(wire.pendingCount))) {
        values[size++] = change.at;
        values[size++] = change.target;
      }
      AppendLine(text, "", values, size);
    }
  };
  for (const ChannelKind kind : kDrivenInputs) appendWires(kind);
  for (const Fault& fault :
       std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    text.Append("fault ").Append(FaultKindOf(fault.kind).name);
    if (FaultKindOf(fault.kind).channelCount > 0) {
      text.Append(' ').Append(ChannelOf(fault.channel).word).Append(' ');
      text.AppendNumber(kFirstChannel + fault.index);
    }
    text.Append(' ').AppendNumber(fault.from).Append(' ');
    if (fault.until == kNever) {
      text.Append("never");
    } else {
      text.AppendNumber(fault.until);
    }
    const std::int64_t values[] = {fault.amount, fault.seed, fault.edges};
    AppendLine(text, "", values, 3);
  }
  return text.size();
}

bool BeginsLikeBoardState(const char* text, std::size_t size) {
  const std::string_view magic = kMagic;
  // The size must be above the word's length, not equal to it, for the character after the word to
  // exist.
  return size > magic.size() && std::string_view(text, magic.size()) == magic &&
         text[magic.size()] == ' ';
}

StateProblem ParseBoardState(const char* text, std::size_t size, BoardState& state) {
  if (!BeginsLikeBoardState(text, size)) return StateProblem::NotOurs;
  LineReader reader(text, size);
  std::int32_t version = 0;
  // Any version number that isn't negative is taken here, so that a state of a later version is
  // answered as OtherVersion before its unknown lines could be called damaged.
  if (!reader.Read(kMagic, &version, 1, 0, INT32_MAX)) return StateProblem::Damaged;
  if (version != kVersion && version != kFirstVersion) return StateProblem::OtherVersion;

  // Everything is read into this state; the caller's is replaced only after the last check.
  BoardState read;
  std::int32_t plugged = 0;
  std::int32_t outputs[kDigitalOutputs];
  // Each read begins where the one before it ended, and the first that fails stops the rest.
  const bool complete =
      reader.Read("plugged", &plugged, 1, 0, 1) &&
      reader.ReadInput("analog-inputs", read, ChannelKind::AnalogInput) &&
      reader.ReadInput("digital-inputs", read, ChannelKind::DigitalInput) &&
      reader.ReadInput("counters", read, ChannelKind::Counter) &&
      reader.Read("analog-outputs", read.analogOutputs, kAnalogOutputs, INT32_MIN, INT32_MAX) &&
      reader.Read("digital-outputs", outputs, kDigitalOutputs, 0, 1);
  if (!complete) return StateProblem::Damaged;
  if (version == kVersion) {
    // The hold came later in this version: a clock line without it holds nothing.
    std::int64_t clock[4] = {};
    // The four values share one range, so the first, which is a flag, needs its own test against
    // 1.
    if (!reader.ReadSome("clock", clock, 3, 4, 0, INT64_MAX / 4) || clock[0] > 1 ||
        !reader.Read("counted-at", read.countedAt, kCounters, INT64_MIN / 4, INT64_MAX / 4)) {
      return StateProblem::Damaged;
    }
    read.clock = {clock[0] == 1, clock[1], clock[2], clock[3]};
    // Ends for certain: a driver line that is read takes at least its own characters, and one that
    // isn't leaves the function.
    while (!reader.AtEnd()) {
      if (!reader.ReadDriver(read)) {
        return reader.SawInlineSeries() ? StateProblem::OtherVersion : StateProblem::Damaged;
      }
    }
    // One thing at a time moves an input.
    for (const ChannelKind kind : kDrivenInputs) {
      // Checked after all the lines, because the signal and the wire of one input can come in
      // either order.
      for (int i = 0; i < ChannelOf(kind).count; ++i) {
        if (InputSignal(read, kind, i)->active() && InputWire(read, kind, i)->active()) {
          return StateProblem::Damaged;
        }
      }
    }
  }
  // For version 1 this refuses anything after the digital outputs; for version 2 the loop above
  // has already reached the end.
  if (!reader.AtEnd()) return StateProblem::Damaged;
  read.plugged = plugged != 0;
  for (int i = 0; i < kDigitalOutputs; ++i) read.digitalOutputs[i] = outputs[i] != 0;
  state = read;
  return StateProblem::None;
}
