// The simulated board's state.
#include "simboard/BoardState.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/StateFile.h"
#include "simboard/BoardFiles.h"
#include "simboard/BoundedText.h"

namespace {

constexpr const char* kMagic = "z8055-sim-state";
constexpr int kVersion = 2;
constexpr int kFirstVersion = 1;  // read as a state with no signal and the wall clock

StateStatus Problem(StateProblem problem, platform::SystemError error = platform::kNoError) {
  return {problem, error};
}

// Reads one line "name v1 v2 ..." of `count` integers from `lowest` to `highest`.
class LineReader {
 public:
  LineReader(const char* text, std::size_t size) : at_(text), end_(text + size) {}

  template <typename Value>
  bool Read(std::string_view name, Value* values, int count, long long lowest, long long highest) {
    return ReadSome(name, values, count, count, lowest, highest);
  }

  // A line of `least` to `most` integers; the ones it lacks are left as they are.
  template <typename Value>
  bool ReadSome(std::string_view name, Value* values, int least, int most, long long lowest,
                long long highest) {
    if (!ReadWord(name)) return false;
    for (int i = 0; i < most; ++i) {
      if (i >= least && at_ != end_ && *at_ == '\n') break;
      long long value = 0;
      if (!ReadNumber(value, lowest, highest)) return false;
      values[i] = static_cast<Value>(value);
    }
    return ReadLineEnd();
  }

  // A line of what moves an input: a signal or a wire. A line that begins like one and is
  // not one leaves the state unusable, never half-read as something else.
  bool ReadDriver(BoardState& state, int& seriesUsed) {
    ChannelKind kind = ChannelKind::AnalogInput;
    int index = 0;
    if (ReadWord("signal")) {
      return ReadWhichInput(kind, index) &&
             ReadSignal(*InputSignal(state, kind, index), state.series, seriesUsed);
    }
    if (ReadWord("wire")) {
      return ReadWhichInput(kind, index) && ReadWire(*InputWire(state, kind, index));
    }
    return false;
  }

  bool ReadInput(std::string_view name, BoardState& state, ChannelKind kind) {
    const ChannelRange& range = ChannelOf(kind);
    std::int32_t values[kMostInputs];
    if (!Read(name, values, range.count, range.lowest, range.highest)) return false;
    for (int i = 0; i < range.count; ++i) SetInputValue(state, kind, i, values[i]);
    return true;
  }

  bool AtEnd() const { return at_ == end_; }

 private:
  // " ain N" or " din N".
  bool ReadWhichInput(ChannelKind& kind, int& index) {
    if (ReadWord(" ain")) {
      kind = ChannelKind::AnalogInput;
    } else if (ReadWord(" din")) {
      kind = ChannelKind::DigitalInput;
    } else {
      return false;
    }
    long long number = 0;
    if (!ReadNumber(number, 1, ChannelOf(kind).count)) return false;
    index = static_cast<int>(number - 1);
    return true;
  }

  // After "signal ain|din N": " SHAPE SINCE LOW HIGH PERIOD PHASE DUTY SEED", or for a series
  // " file SINCE LOOP COUNT AT VALUE..." (LOOP: its period, or 0).
  bool ReadSignal(Signal& signal, SeriesPool& series, int& seriesUsed) {
    if (signal.active() || !ReadWord(" ")) return false;  // one line per input
    for (std::size_t shape = 1; shape < std::size(kShapeNames) && !signal.active(); ++shape) {
      if (ReadWord(kShapeNames[shape])) signal.shape = static_cast<Shape>(shape);
    }
    constexpr long long kHighestCode = 1000LL * INT32_MAX;
    constexpr long long kTime = INT64_MAX / 4;
    if (signal.shape == Shape::File) {
      long long values[3];
      const long long ranges[3][2] = {{-kTime, kTime}, {0, kTime}, {1, kMostSeriesPoints}};
      for (int i = 0; i < 3; ++i) {
        if (!ReadNumber(values[i], ranges[i][0], ranges[i][1])) return false;
      }
      if (values[2] > kMostSeriesPoints - seriesUsed) return false;
      signal.since = values[0];
      signal.period = values[1];
      signal.loops = values[1] > 0;
      signal.first = seriesUsed;
      signal.count = static_cast<std::int32_t>(values[2]);
      long long before = -1;
      for (SeriesPoint& point :
           std::span(series.points + seriesUsed, static_cast<std::size_t>(signal.count))) {
        long long at = 0;
        long long value = 0;
        // From 0, in order, and within the loop.
        if (!ReadNumber(at, before < 0 ? 0 : before + 1, before < 0 ? 0 : kTime) ||
            !ReadNumber(value, 0, kHighestCode) || (signal.loops && at >= signal.period)) {
          return false;
        }
        point = {at, value};
        before = at;
      }
      seriesUsed += signal.count;
      series.used = seriesUsed;
      return ReadLineEnd();
    }
    long long values[7];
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
    return signal.active() && signal.low <= signal.high && ReadLineEnd();
  }

  // After "wire ain|din N": " aout|dout M GAIN OFFSET LAG DELAY SINCE START TARGET COUNT
  // [AT TARGET]..."
  bool ReadWire(Wire& wire) {
    if (wire.active()) return false;  // one line per input
    long long outputs = 0;
    if (ReadWord(" aout")) {
      wire.from = WireFrom::AnalogOutput;
      outputs = kAnalogOutputs;
    } else if (ReadWord(" dout")) {
      wire.from = WireFrom::DigitalOutput;
      outputs = kDigitalOutputs;
    } else {
      return false;
    }
    constexpr long long kTime = INT64_MAX / 4;
    constexpr long long kFactor = kMostWireFactor;
    constexpr long long kLevel = kMostWireLevel;
    long long values[9];
    const long long ranges[9][2] = {
        {1, outputs},      {-kFactor, kFactor}, {-kFactor, kFactor},
        {0, kTime / 4},    {0, kTime / 4},      {-kTime, kTime},
        {-kLevel, kLevel}, {-kLevel, kLevel},   {0, kMostPendingChanges}};
    for (int i = 0; i < 9; ++i) {
      if (!ReadNumber(values[i], ranges[i][0], ranges[i][1])) return false;
    }
    wire.output = static_cast<std::int8_t>(values[0] - 1);
    wire.gain = values[1];
    wire.offset = values[2];
    wire.lag = values[3];
    wire.delay = values[4];
    wire.since = values[5];
    wire.start = values[6];
    wire.target = values[7];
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

  bool ReadWord(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool ReadLineEnd() { return ReadWord("\n"); }

  // " 123" within [lowest, highest]; at most 18 digits, so that no sum overflows.
  bool ReadNumber(long long& value, long long lowest, long long highest) {
    if (!ReadWord(" ")) return false;
    const bool negative = ReadWord("-");
    const char* start = at_;
    value = 0;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9' && at_ - start < 18) {
      value = value * 10 + (*at_++ - '0');
    }
    if (negative) value = -value;
    return at_ != start && value >= lowest && value <= highest;
  }

  const char* at_;
  const char* end_;
};

// Puts the series in the order their signals' lines are written (analog inputs first),
// whatever the order of the lines read: a state then reads the same as the text it writes.
void OrderSeries(BoardState& state) {
  const SeriesPool read = state.series;
  SeriesPool& series = state.series;
  series.used = 0;
  const auto place = [&](Signal& signal) {
    if (signal.shape != Shape::File) return;
    for (int i = 0; i < signal.count; ++i) {
      series.points[series.used + i] = read.points[signal.first + i];
    }
    signal.first = series.used;
    series.used += signal.count;
  };
  for (Signal& signal : state.analogSignals) place(signal);
  for (Signal& signal : state.digitalSignals) place(signal);
}

// The state file's line of one kind of value: "name v1 v2 ...".
template <typename Value>
void AppendLine(BoundedText& text, std::string_view name, const Value* values, int count) {
  text.Append(name);
  for (int i = 0; i < count; ++i) text.Append(' ').AppendNumber(static_cast<long long>(values[i]));
  text.Append('\n');
}

StateStatus Load(const BoardPaths& paths, BoardState& state, bool& missing) {
  char text[kStateTextCapacity];
  std::size_t size = 0;
  platform::SystemError error = platform::kNoError;
  missing = false;
  switch (platform::ReadWholeFile(paths.state, text, sizeof text, size, error)) {
    case platform::ReadResult::Read:
      return Problem(ParseBoardState(text, size, state));
    case platform::ReadResult::Missing:
      missing = true;
      state = BoardState{};
      return {};
    case platform::ReadResult::TooLarge: {
      BoardState ignored;
      const StateProblem problem = ParseBoardState(text, size, ignored);
      return Problem(problem == StateProblem::None ? StateProblem::Damaged : problem);
    }
    case platform::ReadResult::NotRegular:
      return Problem(StateProblem::NotRegular);
    case platform::ReadResult::Failed:
      break;
  }
  return Problem(StateProblem::Unreadable, error);
}

// Writes the state; a failure is noted in the lock file for every later call to see, and a
// success clears what was noted.
StateStatus Store(const BoardPaths& paths, const BoardState& state, platform::FileLock& lock,
                  LockNotes notes) {
  char text[kStateTextCapacity];
  const std::size_t size = FormatBoardState(state, text);
  const platform::SystemError error = platform::ReplaceFileAtomically(paths.state, text, size);
  if (error != platform::kNoError) {
    notes.writeError = error;
    // When even the note cannot be written, this call still reports the failure; the lock
    // file was given the note's bytes when it was created, so that this rarely happens.
    WriteLockNotes(lock, notes);
    return Problem(StateProblem::NotWritable, error);
  }
  if (notes.writeError != platform::kNoError) {
    notes.writeError = platform::kNoError;
    WriteLockNotes(lock, notes);  // if this fails, the next write clears the note
  }
  return {};
}

StateStatus Transact(StateChange change, void* context, BoardState* copy, CallLogStatus* log,
                     bool acknowledge, bool deviceCall, bool passHold) {
  return Locked([&](const BoardPaths& paths, platform::FileLock& lock) -> StateStatus {
    BoardState state;
    bool missing = false;
    if (const StateStatus loaded = Load(paths, state, missing); !loaded.ok()) return loaded;
    LockNotes notes = ReadLockNotes(lock);
    if (const platform::SystemError error = platform::CheckReplaceable(paths.state);
        error != platform::kNoError) {
      // A change of the board's own calls that cannot be kept is lost: noted, as a failed
      // write is, so that the host sees it at its next OpenDevice even once the state can be
      // written again. A change of the user's is refused to the user, who sees it at once.
      if (change != nullptr && !acknowledge && notes.writeError == platform::kNoError) {
        notes.writeError = error;
        WriteLockNotes(lock, notes);  // if even this fails, the host sees the -1 of now
      }
      return Problem(StateProblem::NotWritable, error);
    }
    if (log != nullptr) *log = notes.log;
    if (notes.writeError != platform::kNoError && !acknowledge) {
      return Problem(StateProblem::WriteFailed, notes.writeError);
    }
    // A still board on the wall clock, the usual case, asks for no time at all.
    const bool ticks = deviceCall && state.clock.isVirtual && state.clock.step > 0;
    if (ticks && !passHold && state.clock.hold > 0 &&
        state.clock.now + state.clock.step > state.clock.hold) {
      return Problem(StateProblem::Held);
    }
    if (ticks && state.clock.now < BoardClock::kLatest) {
      state.clock.now = state.clock.step < BoardClock::kLatest - state.clock.now
                            ? state.clock.now + state.clock.step
                            : BoardClock::kLatest;
    }
    if (ticks || AnyInputDriven(state)) SettleBoard(state, BoardTime(state));
    const bool changed = (change != nullptr && change(state, context)) || ticks;
    // A change of an output sets off the wires from it.
    if (changed && AnyInputDriven(state)) SettleBoard(state, BoardTime(state));
    if (copy != nullptr) *copy = state;
    if (missing || changed || notes.writeError != platform::kNoError) {
      return Store(paths, state, lock, notes);
    }
    return {};
  });
}

// A device call, which waits while a scenario's run holds board time, and goes on past the
// hold once the wait is over: a run that stopped holding leaves no host waiting.
template <typename Call>
StateStatus DeviceCall(Call call) {
  StateStatus status = call(false);
  if (status.problem != StateProblem::Held) return status;  // the usual case asks no clock
  const long long deadline =
      platform::MonotonicMicroseconds() + static_cast<long long>(kLockWaitMilliseconds) * 1000;
  // Short pauses first, for a run that moves on at once; longer ones, up to 0.4 ms, so that a
  // held host does not keep a processor busy.
  long long pause = 50;
  while (status.problem == StateProblem::Held) {
    if (platform::MonotonicMicroseconds() >= deadline) return call(true);
    platform::PauseMicroseconds(pause);
    pause = pause < 400 ? pause * 2 : pause;
    status = call(false);
  }
  return status;
}

}  // namespace

std::int64_t BoardTime(const BoardState& state) {
  return state.clock.isVirtual ? state.clock.now : platform::WallClockMicroseconds();
}

const Signal* InputSignal(const BoardState& state, ChannelKind kind, int index) {
  switch (kind) {
    case ChannelKind::AnalogInput:
      return &state.analogSignals[index];
    case ChannelKind::DigitalInput:
      return &state.digitalSignals[index];
    default:  // a counter follows its digital input; an output, its host
      break;
  }
  return nullptr;
}

Signal* InputSignal(BoardState& state, ChannelKind kind, int index) {
  return const_cast<Signal*>(InputSignal(static_cast<const BoardState&>(state), kind, index));
}

void ClearSignal(BoardState& state, ChannelKind kind, int index) {
  Signal& cleared = *InputSignal(state, kind, index);
  if (cleared.shape == Shape::File) {
    // The later series move down over it, so that the points in use stay together.
    SeriesPool& series = state.series;
    const int end = cleared.first + cleared.count;
    for (int i = end; i < series.used; ++i) series.points[i - cleared.count] = series.points[i];
    series.used -= cleared.count;
    const auto move = [&](Signal& signal) {
      if (signal.shape == Shape::File && signal.first >= end) signal.first -= cleared.count;
    };
    for (Signal& signal : state.analogSignals) move(signal);
    for (Signal& signal : state.digitalSignals) move(signal);
  }
  cleared = Signal{};
}

const Wire* InputWire(const BoardState& state, ChannelKind kind, int index) {
  switch (kind) {
    case ChannelKind::AnalogInput:
      return &state.analogWires[index];
    case ChannelKind::DigitalInput:
      return &state.digitalWires[index];
    default:  // a counter follows its digital input; an output, its host
      break;
  }
  return nullptr;
}

Wire* InputWire(BoardState& state, ChannelKind kind, int index) {
  return const_cast<Wire*>(InputWire(static_cast<const BoardState&>(state), kind, index));
}

bool AnyInputDriven(const BoardState& state) {
  for (int i = 0; i < kAnalogInputs; ++i) {
    if (state.analogSignals[i].active() || state.analogWires[i].active()) return true;
  }
  for (int i = 0; i < kDigitalInputs; ++i) {
    if (state.digitalSignals[i].active() || state.digitalWires[i].active()) return true;
  }
  return false;
}

namespace {

// What a wire's output, at `value`, makes of its input's level, in millionths of a code.
std::int64_t WireTarget(const Wire& wire, std::int32_t value) {
  std::int32_t code = value;
  if (wire.from == WireFrom::DigitalOutput) {
    code = value != 0 ? 1 : 0;
  } else if (value < 0) {
    code = 0;
  } else if (value > kAnalogFullScale) {
    code = kAnalogFullScale;
  }
  return wire.offset + wire.gain * code;
}

std::int32_t OutputValue(const BoardState& state, const Wire& wire) {
  return wire.from == WireFrom::AnalogOutput ? state.analogOutputs[wire.output]
                                             : (state.digitalOutputs[wire.output] ? 1 : 0);
}

// Counter N counts the rising edges of digital input N; driven by a signal or a wire, it
// wraps as a 32-bit counter does.
void AddEdges(BoardState& state, int input, std::int64_t edges) {
  if (input >= kCounters) return;
  constexpr std::int64_t kWrap = std::int64_t{INT32_MAX} + 1;
  state.counters[input] =
      static_cast<std::int32_t>((state.counters[input] + edges % kWrap) % kWrap);
}

}  // namespace

bool WiresTake(const BoardState& state, WireFrom from, int index, std::int32_t value) {
  const auto takes = [&](const Wire& wire) {
    return !wire.active() || wire.from != from || wire.output != index ||
           WireTakes(wire, WireTarget(wire, value));
  };
  for (const Wire& wire : state.analogWires) {
    if (!takes(wire)) return false;
  }
  for (const Wire& wire : state.digitalWires) {
    if (!takes(wire)) return false;
  }
  return true;
}

void SettleBoard(BoardState& state, std::int64_t now) {
  for (int i = 0; i < kCounters; ++i) {
    const Signal& signal = state.digitalSignals[i];
    if (signal.active()) {
      const std::int64_t from =
          state.countedAt[i] > signal.since ? state.countedAt[i] : signal.since;
      AddEdges(state, i, RisingEdges(signal, state.series.points, from, now));
    }
    state.countedAt[i] = now;
  }
  for (int i = 0; i < kAnalogInputs; ++i) {
    if (state.analogSignals[i].active()) {
      state.analogInputs[i] =
          SignalCode(state.analogSignals[i], state.series.points, now, kAnalogFullScale);
    }
    if (Wire& wire = state.analogWires[i]; wire.active()) {
      SendThroughWire(wire, now, WireTarget(wire, OutputValue(state, wire)));
      SettleWire(wire, now, false);
      state.analogInputs[i] = LevelCode(WireLevel(wire, now), kAnalogFullScale);
    }
  }
  for (int i = 0; i < kDigitalInputs; ++i) {
    if (state.digitalSignals[i].active()) {
      state.digitalInputs[i] =
          SignalCode(state.digitalSignals[i], state.series.points, now, 1) == 1;
    }
    if (Wire& wire = state.digitalWires[i]; wire.active()) {
      SendThroughWire(wire, now, WireTarget(wire, OutputValue(state, wire)));
      AddEdges(state, i, SettleWire(wire, now, state.digitalInputs[i]));
      state.digitalInputs[i] = LevelCode(WireLevel(wire, now), 1) == 1;
    }
  }
}

std::int32_t ChannelValue(const BoardState& state, ChannelKind kind, int index) {
  switch (kind) {
    case ChannelKind::AnalogInput:
      return state.analogInputs[index];
    case ChannelKind::DigitalInput:
      return state.digitalInputs[index] ? 1 : 0;
    case ChannelKind::Counter:
      return state.counters[index];
    case ChannelKind::AnalogOutput:
      return state.analogOutputs[index];
    case ChannelKind::DigitalOutput:
      return state.digitalOutputs[index] ? 1 : 0;
  }
  return 0;
}

void SetInputValue(BoardState& state, ChannelKind kind, int index, std::int32_t value) {
  switch (kind) {
    case ChannelKind::AnalogInput:
      state.analogInputs[index] = value;
      break;
    case ChannelKind::DigitalInput:
      state.digitalInputs[index] = value != 0;
      break;
    case ChannelKind::Counter:
      state.counters[index] = value;
      break;
    case ChannelKind::AnalogOutput:
    case ChannelKind::DigitalOutput:
      break;  // the host sets the outputs
  }
}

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
  const auto appendSignals = [&](const char* word, const Signal* signals, int count) {
    for (int i = 0; i < count; ++i) {
      const Signal& signal = signals[i];
      if (!signal.active()) continue;
      text.Append("signal ").Append(word).Append(' ').AppendNumber(i + 1).Append(' ');
      text.Append(kShapeNames[static_cast<int>(signal.shape)]);
      if (signal.shape == Shape::File) {
        const std::int64_t values[] = {signal.since, signal.loops ? signal.period : 0,
                                       signal.count};
        for (const std::int64_t value : values) text.Append(' ').AppendNumber(value);
        for (const SeriesPoint& point : std::span(state.series.points + signal.first,
                                                  static_cast<std::size_t>(signal.count))) {
          text.Append(' ').AppendNumber(point.at).Append(' ').AppendNumber(point.value);
        }
        text.Append('\n');
        continue;
      }
      const std::int64_t values[] = {signal.since, signal.low,  signal.high, signal.period,
                                     signal.phase, signal.duty, signal.seed};
      AppendLine(text, "", values, 7);
    }
  };
  appendSignals("ain", state.analogSignals, kAnalogInputs);
  appendSignals("din", state.digitalSignals, kDigitalInputs);
  const auto appendWires = [&](const char* word, const Wire* wires, int count) {
    for (int i = 0; i < count; ++i) {
      const Wire& wire = wires[i];
      if (!wire.active()) continue;
      text.Append("wire ").Append(word).Append(' ').AppendNumber(i + 1);
      text.Append(wire.from == WireFrom::AnalogOutput ? " aout" : " dout");
      std::int64_t values[9 + 2 * kMostPendingChanges] = {
          wire.output + 1, wire.gain,  wire.offset, wire.lag,         wire.delay,
          wire.since,      wire.start, wire.target, wire.pendingCount};
      int size = 9;
      for (const PendingChange& change :
           std::span(wire.pending, static_cast<std::size_t>(wire.pendingCount))) {
        values[size++] = change.at;
        values[size++] = change.target;
      }
      AppendLine(text, "", values, size);
    }
  };
  appendWires("ain", state.analogWires, kAnalogInputs);
  appendWires("din", state.digitalWires, kDigitalInputs);
  return text.size();
}

bool BeginsLikeBoardState(const char* text, std::size_t size) {
  const std::string_view magic = kMagic;
  return size > magic.size() && std::string_view(text, magic.size()) == magic &&
         text[magic.size()] == ' ';
}

StateProblem ParseBoardState(const char* text, std::size_t size, BoardState& state) {
  if (!BeginsLikeBoardState(text, size)) return StateProblem::NotOurs;
  LineReader reader(text, size);
  std::int32_t version = 0;
  if (!reader.Read(kMagic, &version, 1, 0, INT32_MAX)) return StateProblem::Damaged;
  if (version != kVersion && version != kFirstVersion) return StateProblem::OtherVersion;

  BoardState read;
  std::int32_t plugged = 0;
  std::int32_t outputs[kDigitalOutputs];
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
    if (!reader.ReadSome("clock", clock, 3, 4, 0, INT64_MAX / 4) || clock[0] > 1 ||
        !reader.Read("counted-at", read.countedAt, kCounters, INT64_MIN / 4, INT64_MAX / 4)) {
      return StateProblem::Damaged;
    }
    read.clock = {clock[0] == 1, clock[1], clock[2], clock[3]};
    int seriesUsed = 0;
    while (!reader.AtEnd()) {
      if (!reader.ReadDriver(read, seriesUsed)) return StateProblem::Damaged;
    }
    OrderSeries(read);
    for (int i = 0; i < kAnalogInputs; ++i) {
      if (read.analogSignals[i].active() && read.analogWires[i].active()) {
        return StateProblem::Damaged;
      }
    }
    for (int i = 0; i < kDigitalInputs; ++i) {
      if (read.digitalSignals[i].active() && read.digitalWires[i].active()) {
        return StateProblem::Damaged;
      }
    }
  }
  if (!reader.AtEnd()) return StateProblem::Damaged;
  read.plugged = plugged != 0;
  for (int i = 0; i < kDigitalOutputs; ++i) read.digitalOutputs[i] = outputs[i] != 0;
  state = read;
  return StateProblem::None;
}

StateStatus ReadBoardState(BoardState& state, CallLogStatus* log) {
  return Transact(nullptr, nullptr, &state, log, false, false, false);
}

StateStatus ReadBoardStateForCall(BoardState& state) {
  return DeviceCall([&state](bool passHold) {
    return Transact(nullptr, nullptr, &state, nullptr, false, true, passHold);
  });
}

StateStatus UpdateBoardState(StateChange change, void* context, bool acknowledgeWriteFailure,
                             bool deviceCall) {
  if (!deviceCall) {
    return Transact(change, context, nullptr, nullptr, acknowledgeWriteFailure, false, false);
  }
  return DeviceCall([&](bool passHold) {
    return Transact(change, context, nullptr, nullptr, acknowledgeWriteFailure, true, passHold);
  });
}

StateStatus ResetBoardState(bool force) {
  return Locked([&](const BoardPaths& paths, platform::FileLock& lock) -> StateStatus {
    char text[kStateTextCapacity];
    std::size_t size = 0;
    platform::SystemError error = platform::kNoError;
    switch (platform::ReadWholeFile(paths.state, text, sizeof text, size, error)) {
      case platform::ReadResult::Missing:
        break;
      case platform::ReadResult::Read:
      case platform::ReadResult::TooLarge:
        if (!force && !BeginsLikeBoardState(text, size)) return Problem(StateProblem::NotOurs);
        break;
      case platform::ReadResult::NotRegular:
        return Problem(StateProblem::NotRegular);
      case platform::ReadResult::Failed:
        return Problem(StateProblem::Unreadable, error);
    }
    // A state file the user made read-only is kept as it is, like any other write.
    if (const platform::SystemError check = platform::CheckReplaceable(paths.state);
        check != platform::kNoError) {
      return Problem(StateProblem::NotWritable, check);
    }
    return Store(paths, BoardState{}, lock, ReadLockNotes(lock));
  });
}
