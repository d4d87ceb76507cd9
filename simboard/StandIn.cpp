// Our stand-in for the board vendor's device library: a simulated board whose inputs,
// counters, outputs and plug state last between runs in a per-user state file (see
// BoardStore.h; z8055-sim shows and drives it).
//
// A board that is unplugged, or whose state cannot be used (a damaged or foreign file, a lock
// held too long, a state that cannot be written or whose last write failed), answers like
// hardware that is not there: OpenDevice(0) and the analog and counter readings give -1,
// digital inputs read off, and writes change nothing. z8055-sim show tells why.
//
// The board's faults (Faults.h) change what it answers: a stuck input's level, an analog
// input's open wire, drift or noise, a board gone for a while, a write to a stuck output not
// applied (logged with why), a call that takes longer.
//
// Every call is traced (Z8055D_TRACE) and kept in the board's log of calls (z8055-sim log).
//
// Channels count from 1; a channel the board does not have reads 0 and is not written.
//
// When Z8055_BOARD names a z8055-server, every call goes to that server's board instead
// (RemoteLink.h): traced, and kept in that board's own log.
#include "device/Channels.h"
#include "device/uZ8055.h"
#include "platform/StateFile.h"
#include "simboard/BoardFiles.h"
#include "simboard/BoardState.h"
#include "simboard/BoardStore.h"
#include "simboard/BoundedText.h"
#include "simboard/CallLog.h"
#include "simboard/FaultEffects.h"
#include "simboard/RemoteLink.h"
#include "simboard/Settling.h"
#include "simboard/Trace.h"

namespace {

constexpr int kOpened = 0;
constexpr int kNoBoard = -1;

// The board time a call is logged with: a virtual clock's, or none (-1), the wall clock's
// being the line's own.
long long LoggedTime(const BoardState& state) {
  return state.clock.isVirtual ? state.clock.now : -1;
}

// Traces the call and adds it to the log of calls; `applied` is false for a change the board
// did not make, and `reason` then says why when a fault does.
void RecordCall(const char* name, std::initializer_list<int> arguments,
                std::optional<int> answer = std::nullopt, bool applied = true,
                long long boardTime = -1, const char* reason = nullptr) {
  TraceCall(name, arguments, answer);
  char call[kCallTextCapacity];
  AppendCallLog(call, FormatCall(call, sizeof call, name, arguments, answer, applied, reason),
                boardTime);
}

int Recorded(const char* name, std::initializer_list<int> arguments, int answer,
             const BoardState& state) {
  RecordCall(name, arguments, answer, true, LoggedTime(state));
  return answer;
}

// A call that found the lock held for the whole wait ends the waiting of its sequence: the
// calls up to the next OpenDevice answer at once, so that a host waits once per sequence.
StateStatus Waited(StateStatus status) {
  if (status.problem == StateProblem::Busy) SetLockWait(0);
  return status;
}

// Whether the board is there: plugged in, and not pulled out by a fault. A board without
// faults asks no clock.
bool Present(const BoardState& state) {
  return state.plugged && (state.faults.used == 0 || BoardPresent(state, BoardTime(state)));
}

// How long a slow fault makes the call last on the wall clock, up to kSlowestCall: a
// virtual clock is moved on by it instead (BoardStore.h).
std::int64_t CallTime(const BoardState& state) {
  if (state.faults.used == 0 || state.clock.isVirtual) return 0;
  const std::int64_t pause = SlowPerCall(state, BoardTime(state));
  return pause < kSlowestCall ? pause : kSlowestCall;
}

void TakeCallTime(std::int64_t pause) {
  if (pause > 0) platform::PauseMicroseconds(pause);
}

// The state of a plugged board whose file is sound, at the board time of this call.
bool ReadPluggedBoard(BoardState& state) {
  if (!Waited(ReadBoardStateForCall(state)).ok()) return false;
  TakeCallTime(CallTime(state));
  return Present(state);
}

// What an input reads: 0 for a channel the board does not have.
int ReadInput(const BoardState& state, ChannelKind kind, int channel) {
  const int index = ChannelIndex(kind, channel);
  if (index < 0) return 0;
  return state.faults.used == 0 ? ChannelValue(state, kind, index)
                                : ReadChannel(state, kind, index, BoardTime(state));
}

struct Request {
  int channel;
  int value;
  bool taken = false;                    // the board took the change
  long long boardTime = -1;              // as logged
  char reason[kLongestReason + 1] = "";  // why a fault kept the board from taking it
  std::int64_t pause = 0;                // how long the call lasts on the wall clock
};

// Notes the call's time; answers whether the board is there, noting why not when a fault
// pulled it out.
bool Begin(Request& request, const BoardState& state) {
  request.boardTime = LoggedTime(state);
  request.pause = CallTime(state);
  if (Present(state)) return true;
  if (state.plugged) BoundedText(request.reason, sizeof request.reason).Append("board unplugged");
  return false;
}

// The changes a call makes, each under the state's lock; they answer whether they changed
// anything. An unplugged board takes no change, nor does an output whose wires have as many
// changes on their way as they hold.
bool SendAnalogOutput(BoardState& state, void* context) {
  auto& request = *static_cast<Request*>(context);
  const int index = ChannelIndex(ChannelKind::AnalogOutput, request.channel);
  if (!Begin(request, state) || index < 0 ||
      !WiresTake(state, WireFrom::AnalogOutput, index, request.value)) {
    return false;
  }
  state.analogOutputs[index] = request.value;
  return request.taken = true;
}

bool SwitchDigitalOutput(BoardState& state, void* context) {
  auto& request = *static_cast<Request*>(context);
  const int index = ChannelIndex(ChannelKind::DigitalOutput, request.channel);
  if (!Begin(request, state) || index < 0) return false;
  if (const int stuck = state.faults.used == 0 ? -1
                                               : StuckLevel(state, ChannelKind::DigitalOutput,
                                                            index, BoardTime(state));
      stuck >= 0) {
    BoundedText(request.reason, sizeof request.reason)
        .Append("dout ")
        .AppendNumber(request.channel)
        .Append(" stuck at ")
        .AppendNumber(stuck);
    return false;
  }
  if (!WiresTake(state, WireFrom::DigitalOutput, index, request.value)) return false;
  state.digitalOutputs[index] = request.value != 0;
  return request.taken = true;
}

bool ZeroCounter(BoardState& state, void* context) {
  auto& request = *static_cast<Request*>(context);
  const int index = ChannelIndex(ChannelKind::Counter, request.channel);
  if (!Begin(request, state) || index < 0) return false;
  state.counters[index] = 0;
  return request.taken = true;
}

// Makes the change, then logs the call as made or not: the log tells what the board did.
void ChangeBoard(const char* name, std::initializer_list<int> arguments, StateChange change,
                 int channel, int value) {
  Request request{channel, value};
  const bool applied =
      Waited(UpdateBoardState(change, &request, false, true)).ok() && request.taken;
  TakeCallTime(request.pause);
  RecordCall(name, arguments, std::nullopt, applied, request.boardTime, request.reason);
}

}  // namespace

extern "C" {

Z8055_DEVICE_API int Z8055_CALL OpenDevice(int board) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    return Traced("OpenDevice", {board}, remote->OpenDevice(board));
  }
  SetLockWait(kLockWaitMilliseconds);  // a new sequence waits again
  BoardState state;
  const bool present = board == 0 && ReadPluggedBoard(state);
  return Recorded("OpenDevice", {board}, present ? kOpened : kNoBoard, state);
}

Z8055_DEVICE_API void Z8055_CALL CloseDevice(void) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    remote->CloseDevice();
    return TraceCall("CloseDevice", {});
  }
  RecordCall("CloseDevice", {});
  SetLockWait(kLockWaitMilliseconds);  // the sequence ends; what comes next waits again
}

Z8055_DEVICE_API int Z8055_CALL ReadAnalogChannel(int channel) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    return Traced("ReadAnalogChannel", {channel}, remote->ReadAnalogChannel(channel));
  }
  BoardState state;
  const int reading =
      ReadPluggedBoard(state) ? ReadInput(state, ChannelKind::AnalogInput, channel) : kNoBoard;
  return Recorded("ReadAnalogChannel", {channel}, reading, state);
}

Z8055_DEVICE_API int Z8055_CALL ReadCounter(int counter) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    return Traced("ReadCounter", {counter}, remote->ReadCounter(counter));
  }
  BoardState state;
  const int count =
      ReadPluggedBoard(state) ? ReadInput(state, ChannelKind::Counter, counter) : kNoBoard;
  return Recorded("ReadCounter", {counter}, count, state);
}

Z8055_DEVICE_API int Z8055_CALL ReadDigitalChannel(int channel) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    return Traced("ReadDigitalChannel", {channel}, remote->ReadDigitalChannel(channel));
  }
  BoardState state;
  const int on = ReadPluggedBoard(state) ? ReadInput(state, ChannelKind::DigitalInput, channel) : 0;
  return Recorded("ReadDigitalChannel", {channel}, on, state);
}

Z8055_DEVICE_API void Z8055_CALL OutputAnalogChannel(int channel, int value) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    remote->OutputAnalogChannel(channel, value);
    return TraceCall("OutputAnalogChannel", {channel, value});
  }
  ChangeBoard("OutputAnalogChannel", {channel, value}, SendAnalogOutput, channel, value);
}

Z8055_DEVICE_API void Z8055_CALL SetDigitalChannel(int channel) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    remote->SetDigitalChannel(channel);
    return TraceCall("SetDigitalChannel", {channel});
  }
  ChangeBoard("SetDigitalChannel", {channel}, SwitchDigitalOutput, channel, 1);
}

Z8055_DEVICE_API void Z8055_CALL ClearDigitalChannel(int channel) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    remote->ClearDigitalChannel(channel);
    return TraceCall("ClearDigitalChannel", {channel});
  }
  ChangeBoard("ClearDigitalChannel", {channel}, SwitchDigitalOutput, channel, 0);
}

Z8055_DEVICE_API void Z8055_CALL ResetCounter(int counter) {
  if (const Z8055DeviceFunctions* remote = RemoteBoard()) {
    remote->ResetCounter(counter);
    return TraceCall("ResetCounter", {counter});
  }
  ChangeBoard("ResetCounter", {counter}, ZeroCounter, counter, 0);
}

}  // extern "C"
