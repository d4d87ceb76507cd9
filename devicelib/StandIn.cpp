// Our stand-in for the board vendor's device library: a simulated board whose inputs,
// counters, outputs and plug state last between runs in a per-user state file (see
// BoardState.h; z8055-sim shows and drives it). Every call is traced.
//
// A board that is unplugged, or whose state cannot be used (a damaged or foreign file, a lock
// held too long, a state that cannot be written or whose last write failed), answers like
// hardware that is not there: OpenDevice(0) and the analog and counter readings give -1,
// digital inputs read off, and writes change nothing. z8055-sim show tells why. Channels count from
// 1; a channel the board does not have reads 0 and is not written.
#include "board/uZ8055.h"
#include "devicelib/BoardState.h"
#include "devicelib/Trace.h"

namespace {

constexpr int kOpened = 0;
constexpr int kNoBoard = -1;

bool InRange(int channel, int count) {
  return channel >= 1 && channel <= count;
}

// The state of a plugged board whose file is sound.
bool ReadPluggedBoard(BoardState& state) {
  return ReadBoardState(state).ok() && state.plugged;
}

struct Request {
  int channel;
  int value;
};

// The changes a call makes, each under the state's lock; they answer whether they changed
// anything. An unplugged board takes no change.
bool SendAnalogOutput(BoardState& state, void* context) {
  const auto& request = *static_cast<const Request*>(context);
  if (!state.plugged || !InRange(request.channel, kAnalogOutputs)) return false;
  state.analogOutputs[request.channel - 1] = request.value;
  return true;
}

bool SwitchDigitalOutput(BoardState& state, void* context) {
  const auto& request = *static_cast<const Request*>(context);
  if (!state.plugged || !InRange(request.channel, kDigitalOutputs)) return false;
  state.digitalOutputs[request.channel - 1] = request.value != 0;
  return true;
}

bool ZeroCounter(BoardState& state, void* context) {
  const auto& request = *static_cast<const Request*>(context);
  if (!state.plugged || !InRange(request.channel, kCounters)) return false;
  state.counters[request.channel - 1] = 0;
  return true;
}

void ChangeBoard(StateChange change, int channel, int value) {
  Request request{channel, value};
  UpdateBoardState(change, &request);
}

}  // namespace

extern "C" {

Z8055_DEVICE_API int Z8055_CALL OpenDevice(int board) {
  BoardState state;
  const bool present = board == 0 && ReadPluggedBoard(state);
  return Traced("OpenDevice", {board}, present ? kOpened : kNoBoard);
}

Z8055_DEVICE_API void Z8055_CALL CloseDevice(void) {
  TraceCall("CloseDevice", {});
}

Z8055_DEVICE_API int Z8055_CALL ReadAnalogChannel(int channel) {
  BoardState state;
  const int reading = !ReadPluggedBoard(state)          ? kNoBoard
                      : InRange(channel, kAnalogInputs) ? state.analogInputs[channel - 1]
                                                        : 0;
  return Traced("ReadAnalogChannel", {channel}, reading);
}

Z8055_DEVICE_API int Z8055_CALL ReadCounter(int counter) {
  BoardState state;
  const int count = !ReadPluggedBoard(state)      ? kNoBoard
                    : InRange(counter, kCounters) ? state.counters[counter - 1]
                                                  : 0;
  return Traced("ReadCounter", {counter}, count);
}

Z8055_DEVICE_API int Z8055_CALL ReadDigitalChannel(int channel) {
  BoardState state;
  const bool on = ReadPluggedBoard(state) && InRange(channel, kDigitalInputs) &&
                  state.digitalInputs[channel - 1];
  return Traced("ReadDigitalChannel", {channel}, on ? 1 : 0);
}

Z8055_DEVICE_API void Z8055_CALL OutputAnalogChannel(int channel, int value) {
  TraceCall("OutputAnalogChannel", {channel, value});
  ChangeBoard(SendAnalogOutput, channel, value);
}

Z8055_DEVICE_API void Z8055_CALL SetDigitalChannel(int channel) {
  TraceCall("SetDigitalChannel", {channel});
  ChangeBoard(SwitchDigitalOutput, channel, 1);
}

Z8055_DEVICE_API void Z8055_CALL ClearDigitalChannel(int channel) {
  TraceCall("ClearDigitalChannel", {channel});
  ChangeBoard(SwitchDigitalOutput, channel, 0);
}

Z8055_DEVICE_API void Z8055_CALL ResetCounter(int counter) {
  TraceCall("ResetCounter", {counter});
  ChangeBoard(ZeroCounter, counter, 0);
}

}  // extern "C"
