// The simulated board's model and its accessors by channel kind.
#include "simboard/BoardState.h"

#include <cstdint>

#include "platform/StateFile.h"

// On a virtual clock, repeated calls give the same time until the state's clock is changed; on the
// wall clock, two calls may differ.
std::int64_t BoardTime(const BoardState& state) {
  return state.clock.isVirtual ? state.clock.now : platform::WallClockMicroseconds();
}

// The result points into `state`, and an input with no signal still gets a pointer, so callers ask
// active() and not just for nullptr. `index` is not checked.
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
  // The cast to const picks the other overload; without it this one would call itself forever.
  // Casting const away again is sound because `state` came in as non-const.
  return const_cast<Signal*>(InputSignal(static_cast<const BoardState&>(state), kind, index));
}

// Only for analog and digital inputs: other kinds give nullptr, which is dereferenced here.
void ClearSignal(BoardState& state, ChannelKind kind, int index) {
  *InputSignal(state, kind, index) = Signal{};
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

// The store skips settling on false, so whatever else may come to move an input must be looked at
// here too.
bool AnyInputDriven(const BoardState& state) {
  for (int i = 0; i < kAnalogInputs; ++i) {
    if (state.analogSignals[i].active() || state.analogWires[i].active()) return true;
  }
  for (int i = 0; i < kDigitalInputs; ++i) {
    if (state.digitalSignals[i].active() || state.digitalWires[i].active()) return true;
  }
  return false;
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
      // Any nonzero value counts as on: 5 is read back by ChannelValue as 1.
      state.digitalInputs[index] = value != 0;
      break;
    case ChannelKind::Counter:
      // `countedAt` stays as it was, so signal edges after that time still add to the new count.
      state.counters[index] = value;
      break;
    case ChannelKind::AnalogOutput:
    case ChannelKind::DigitalOutput:
      break;  // the host sets the outputs
  }
}
