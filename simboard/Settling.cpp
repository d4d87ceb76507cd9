// Settling the simulated board over board time.
#include "simboard/Settling.h"

#include <cstdint>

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
