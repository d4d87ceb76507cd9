// Our stand-in for the board vendor's device library: answers like a board that is
// plugged in, with every call traced.
#include "board/uZ8055.h"
#include "devicelib/Trace.h"

namespace {

constexpr int kBoardPresent = 0;
// Readings of an idle board: analog inputs at mid-scale and a quarter, counters at zero.
constexpr int kAnalogInputs[] = {128, 64};

int AnalogInput(int channel) {
  return channel == 1 || channel == 2 ? kAnalogInputs[channel - 1] : 0;
}

}  // namespace

extern "C" {

Z8055_EXPORT int Z8055_CALL OpenDevice(int board) {
  return Traced("OpenDevice", {board}, kBoardPresent);
}
Z8055_EXPORT void Z8055_CALL CloseDevice(void) {
  TraceCall("CloseDevice", {});
}
Z8055_EXPORT int Z8055_CALL ReadAnalogChannel(int channel) {
  return Traced("ReadAnalogChannel", {channel}, AnalogInput(channel));
}
Z8055_EXPORT int Z8055_CALL ReadCounter(int counter) {
  return Traced("ReadCounter", {counter}, 0);
}
Z8055_EXPORT void Z8055_CALL OutputAnalogChannel(int channel, int value) {
  TraceCall("OutputAnalogChannel", {channel, value});
}
Z8055_EXPORT int Z8055_CALL ReadDigitalChannel(int channel) {
  return Traced("ReadDigitalChannel", {channel}, 0);
}
Z8055_EXPORT void Z8055_CALL SetDigitalChannel(int channel) {
  TraceCall("SetDigitalChannel", {channel});
}
Z8055_EXPORT void Z8055_CALL ClearDigitalChannel(int channel) {
  TraceCall("ClearDigitalChannel", {channel});
}
Z8055_EXPORT void Z8055_CALL ResetCounter(int counter) {
  TraceCall("ResetCounter", {counter});
}

}  // extern "C"
