// Settling the simulated board over board time.
#include "simboard/Settling.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "simboard/FaultEffects.h"
#include "simboard/SeriesFile.h"

namespace {

// The open file of a signal's series (SeriesFile.h), or none.
const SeriesFile* SeriesOf(const Signal& signal) {
  return signal.shape == Shape::File ? FindSeries(signal.checksum) : nullptr;
}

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

// What the output gives its wires at `now`: a stuck one, its stuck level.
std::int32_t OutputValue(const BoardState& state, const Wire& wire, std::int64_t now) {
  return wire.from == WireFrom::AnalogOutput
             ? state.analogOutputs[wire.output]
             : ReadChannel(state, ChannelKind::DigitalOutput, wire.output, now);
}

// Counter N counts the rising edges of digital input N; driven by a signal or a wire, it
// wraps as a 32-bit counter does.
void AddEdges(BoardState& state, int input, std::int64_t edges) {
  if (input >= kCounters) return;
  constexpr std::int64_t kWrap = std::int64_t{INT32_MAX} + 1;
  state.counters[input] =
      static_cast<std::int32_t>((state.counters[input] + edges % kWrap) % kWrap);
}

// The edges of the signal between `from` and `to` that the counter counts: counted in pieces
// between the moments a fault on it begins or ends, each piece in constant time. A piece's
// edges come after its start, so it is judged at its end.
void AddFaultedEdges(BoardState& state, int input, const Signal& signal, std::int64_t from,
                     std::int64_t to) {
  const FaultBounds bounds = CountingBounds(state, input, from, to);
  std::int64_t start = from;
  for (int i = 0; i <= bounds.count; ++i) {
    const std::int64_t end = i < bounds.count ? bounds.times[i] : to;
    const std::int64_t edges = RisingEdges(signal, SeriesOf(signal), start, end);
    AddEdges(state, input, CountedEdges(state, input, edges, end));
    start = end;
  }
}

// Brings the wire of digital input `input` from `from` to just before `now` in pieces between
// the moments a fault on its counter begins or ends, each piece's edges counted by the faults
// that hold over it; the last piece, up to `now`, is the caller's.
void SettleFaultedWire(BoardState& state, int input, Wire& wire, std::int64_t from,
                       std::int64_t now) {
  // Nothing moved the wire before its last change reached the input.
  const FaultBounds bounds =
      CountingBounds(state, input, from > wire.since ? from : wire.since, now);
  for (int i = 0; i < bounds.count; ++i) {
    const std::int64_t end = bounds.times[i];
    const std::int64_t edges = SettleWire(wire, end, state.digitalInputs[input]);
    AddEdges(state, input, CountedEdges(state, input, edges, end));
    state.digitalInputs[input] = LevelCode(WireLevel(wire, end), 1) == 1;
  }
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
  // When the board last settled: a wire's edges since then are counted by the faults that
  // hold when they reach the input.
  std::int64_t settledAt[kCounters];
  std::copy(std::begin(state.countedAt), std::end(state.countedAt), settledAt);
  for (int i = 0; i < kCounters; ++i) {
    const Signal& signal = state.digitalSignals[i];
    if (signal.active()) {
      const std::int64_t from =
          state.countedAt[i] > signal.since ? state.countedAt[i] : signal.since;
      if (state.faults.used == 0) {
        AddEdges(state, i, RisingEdges(signal, SeriesOf(signal), from, now));
      } else {
        AddFaultedEdges(state, i, signal, from, now);
      }
    }
    state.countedAt[i] = now;
  }
  for (int i = 0; i < kAnalogInputs; ++i) {
    if (state.analogSignals[i].active()) {
      const Signal& signal = state.analogSignals[i];
      state.analogInputs[i] = SignalCode(signal, SeriesOf(signal), now, kAnalogFullScale);
    }
    if (Wire& wire = state.analogWires[i]; wire.active()) {
      SendThroughWire(wire, now, WireTarget(wire, OutputValue(state, wire, now)));
      SettleWire(wire, now, false);
      state.analogInputs[i] = LevelCode(WireLevel(wire, now), kAnalogFullScale);
    }
  }
  for (int i = 0; i < kDigitalInputs; ++i) {
    if (state.digitalSignals[i].active()) {
      const Signal& signal = state.digitalSignals[i];
      state.digitalInputs[i] = SignalCode(signal, SeriesOf(signal), now, 1) == 1;
    }
    if (Wire& wire = state.digitalWires[i]; wire.active()) {
      if (i < kCounters && state.faults.used != 0) {
        SettleFaultedWire(state, i, wire, settledAt[i], now);
      }
      SendThroughWire(wire, now, WireTarget(wire, OutputValue(state, wire, now)));
      const std::int64_t edges = SettleWire(wire, now, state.digitalInputs[i]);
      AddEdges(state, i, i < kCounters ? CountedEdges(state, i, edges, now) : edges);
      state.digitalInputs[i] = LevelCode(WireLevel(wire, now), 1) == 1;
    }
  }
}
