// The simulated board's model: what its inputs, counters and outputs hold, what moves each
// input (a signal or a wire), its faults and its clock, with the accessors by channel kind. The
// store keeps it in a file (BoardStore.h) in its text form (StateText.h); settling brings it to a
// board time (Settling.h).
#pragma once

#include <cstdint>

#include "device/Channels.h"
#include "simboard/Faults.h"
#include "simboard/Signals.h"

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
  // Counter N counts the rising edges of digital input N: `counters` holds the count up to
  // this board time, and the edges of the input's signal since then are added when read.
  std::int64_t countedAt[kCounters] = {};
  // What is wrong with the board on purpose, over windows of board time (Faults.h).
  FaultTable faults;

  bool operator==(const BoardState&) const = default;
};

// The board time now: the virtual clock's, or the wall clock's, in microseconds.
std::int64_t BoardTime(const BoardState& state);

// The signal that drives an input, or nullptr (a counter is driven through its digital input).
const Signal* InputSignal(const BoardState& state, ChannelKind kind, int index);
Signal* InputSignal(BoardState& state, ChannelKind kind, int index);
// Takes the signal off the input.
void ClearSignal(BoardState& state, ChannelKind kind, int index);

// The wire that drives an input, or nullptr, as InputSignal.
const Wire* InputWire(const BoardState& state, ChannelKind kind, int index);
Wire* InputWire(BoardState& state, ChannelKind kind, int index);
// Whether a signal or a wire drives any input.
bool AnyInputDriven(const BoardState& state);

// A channel's value as the channel table counts it (a digital input or output is 0 or 1, an
// analog output the value last sent); `index` counts from 0.
std::int32_t ChannelValue(const BoardState& state, ChannelKind kind, int index);
// Sets an input's value; the outputs are the host's to set.
void SetInputValue(BoardState& state, ChannelKind kind, int index, std::int32_t value);
