// The simulated board's state, kept in a small per-user file so that it lasts between runs
// like a real board: what one run writes, the next one sees. Every change is a locked
// read-modify-write with an atomic replacement, so concurrent runs lose no update and a crash
// leaves the old or the new state. A file that is not a state this version wrote is never
// overwritten, except by an explicit reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/Channels.h"
#include "simboard/BoardFiles.h"
#include "simboard/CallLogStatus.h"
#include "simboard/Signals.h"

// The points of the series that signals of Shape::File follow, each signal's together from
// the first point on. Only the points in use are set, copied and compared: a board without
// a series, the usual one, costs nothing for the room they take.
class SeriesPool {
 public:
  // The points past `used` are never read: left as they are, not cleared at every copy.
  // cppcheck-suppress uninitMemberVar
  SeriesPool() {}  // NOLINT(cppcoreguidelines-pro-type-member-init)
  SeriesPool(const SeriesPool& other) : used(other.used) { CopyPoints(other); }
  SeriesPool& operator=(const SeriesPool& other) {
    used = other.used;
    CopyPoints(other);
    return *this;
  }
  bool operator==(const SeriesPool& other) const {
    if (used != other.used) return false;
    for (int i = 0; i < used; ++i) {
      if (!(points[i] == other.points[i])) return false;
    }
    return true;
  }

  SeriesPoint points[kMostSeriesPoints];
  int used = 0;

 private:
  void CopyPoints(const SeriesPool& other) {
    for (int i = 0; i < used; ++i) points[i] = other.points[i];
  }
};

struct BoardState {
  bool plugged = true;
  std::int32_t analogInputs[kAnalogInputs] = {128, 64};
  bool digitalInputs[kDigitalInputs] = {};
  std::int32_t counters[kCounters] = {};
  std::int32_t analogOutputs[kAnalogOutputs] = {};  // the last value sent, as sent
  bool digitalOutputs[kDigitalOutputs] = {};

  BoardClock clock;
  // What moves each input besides a person, a signal or a wire (one at a time); such an
  // input holds, above, its value at the board time the state was last settled (SettleBoard).
  Signal analogSignals[kAnalogInputs];
  Signal digitalSignals[kDigitalInputs];
  Wire analogWires[kAnalogInputs];
  Wire digitalWires[kDigitalInputs];
  SeriesPool series;
  // Counter N counts the rising edges of digital input N: `counters` holds the count up to
  // this board time, and the edges of the input's signal since then are added when read.
  std::int64_t countedAt[kCounters] = {};

  bool operator==(const BoardState&) const = default;
};

// The board time now: the virtual clock's, or the wall clock's, in microseconds.
std::int64_t BoardTime(const BoardState& state);

// The signal that drives an input, or nullptr (a counter is driven through its digital input).
const Signal* InputSignal(const BoardState& state, ChannelKind kind, int index);
Signal* InputSignal(BoardState& state, ChannelKind kind, int index);
// Takes the signal off the input, and its series out of the board's.
void ClearSignal(BoardState& state, ChannelKind kind, int index);

const Wire* InputWire(const BoardState& state, ChannelKind kind, int index);
Wire* InputWire(BoardState& state, ChannelKind kind, int index);
bool AnyInputDriven(const BoardState& state);

// Whether the wires from an output can take its change to `value`: false when one of them
// has kMostPendingChanges on their way already.
bool WiresTake(const BoardState& state, WireFrom from, int index, std::int32_t value);

// Brings the inputs with a signal or a wire, and the counters, to board time `now`, and sends
// the outputs' changes since the last settling through their wires; the state then reads the
// same as before at any later time. A counter driven by a signal or a wire wraps from
// INT32_MAX to 0.
void SettleBoard(BoardState& state, std::int64_t now);

// A channel's value as the channel table counts it (a digital input or output is 0 or 1, an
// analog output the value last sent); `index` counts from 0.
std::int32_t ChannelValue(const BoardState& state, ChannelKind kind, int index);
// Sets an input's value; the outputs are the host's to set.
void SetInputValue(BoardState& state, ChannelKind kind, int index, std::int32_t value);

// The state's text form, at most kStateTextCapacity bytes:
//   z8055-sim-state 2
//   plugged 1
//   analog-inputs 128 64
//   digital-inputs 0 0 0 0 0
//   counters 0 0
//   analog-outputs 0 0
//   digital-outputs 0 0 0 0 0 0 0 0
//   clock 0 0 0 0                     virtual (1) or not, virtual board time, step, hold
//   counted-at 0 0
//   signal ain 1 sine SINCE LOW HIGH PERIOD PHASE DUTY SEED    one line per signal
//   signal din 2 file SINCE LOOP COUNT AT VALUE AT VALUE...     a series and its points
//   wire din 1 dout 2 GAIN OFFSET LAG DELAY SINCE START TARGET COUNT [AT TARGET]...
//                                     one line per wire, with its pending changes
// A state of version 1 (the lines up to digital-outputs) is read as one with no signal and
// the wall clock.
inline constexpr std::size_t kStateTextCapacity = 48 * 1024;
std::size_t FormatBoardState(const BoardState& state, char* out);
StateProblem ParseBoardState(const char* text, std::size_t size, BoardState& state);
// Whether a text begins like a board state of any version: "z8055-sim-state ".
bool BeginsLikeBoardState(const char* text, std::size_t size);

// Reads the state under the lock; a missing file is created with the defaults first. `log`,
// when given, gets whether the log of calls records (left as it is when the state cannot be
// used).
StateStatus ReadBoardState(BoardState& state, CallLogStatus* log = nullptr);

// As ReadBoardState, for a call of the device library: a virtual clock with a step moves on
// by it, and the state is written. A step that would pass the clock's hold waits for the
// hold to move, at most kLockWaitMilliseconds; then the call goes on past it.
StateStatus ReadBoardStateForCall(BoardState& state);

// Reads the state under the lock, lets `change` modify it and writes it back when `change`
// answers true. A missing file is created with the defaults first; on any problem nothing is
// written and `change` is not called. A write that fails is recorded, and so is a change the
// board's own calls could not make because the state cannot be written (a read-only folder
// or file, a full disk); from then on every call answers WriteFailed until a change made
// with `acknowledgeWriteFailure` is written: the board's own calls never clear it, so the host
// sees the loss at its next OpenDevice.
using StateChange = bool (*)(BoardState& state, void* context);
// The change sees the state settled at the board time now; a device library's call
// (`deviceCall`) first moves a virtual clock on by its step.
StateStatus UpdateBoardState(StateChange change, void* context,
                             bool acknowledgeWriteFailure = false, bool deviceCall = false);

// Writes the defaults over a board state of any version, damaged or not, or where there is
// no file. Anything else is refused (NotOurs), unless `force`, which still refuses all but a
// regular file of the user's.
StateStatus ResetBoardState(bool force);
