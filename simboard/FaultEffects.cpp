// What the board's faults do, and their table.
#include "simboard/FaultEffects.h"

#include <cstdint>
#include <span>

namespace {

// A double, so that dividing a drift's elapsed microseconds by it keeps the fraction of an hour.
constexpr double kMicrosecondsPerHour = 3600.0 * 1000000;

// Ignores the fault's window: callers that need it in force test holds() as well, while
// CountingBounds wants the ones yet to begin too.
bool On(const Fault& fault, FaultKind kind, ChannelKind channel, int index) {
  return fault.kind == kind && fault.channel == channel && fault.index == index;
}

// Which of its draws a noise uses at `at`: one for every kFaultNoiseInterval of board time,
// counted from board time 0, so that a seed gives the same values at the same board times.
std::int64_t DrawAt(std::int64_t at) {
  // Division truncates toward zero, so a negative time with a remainder goes one slot down: -1
  // gives slot -1, not 0, while -10000 divides evenly and stays at -1.
  const std::int64_t slot = at / kFaultNoiseInterval;
  return at % kFaultNoiseInterval < 0 ? slot - 1 : slot;
}

std::int32_t ReadAnalogInput(const BoardState& state, int index, std::int64_t at) {
  double level = state.analogInputs[index];
  bool faulted = false;
  for (const Fault& fault :
       std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    if (fault.channel != ChannelKind::AnalogInput || fault.index != index || !fault.holds(at)) {
      continue;
    }
    switch (fault.kind) {
      case FaultKind::Open:
        // Returning from inside the loop lets open win over drift and noise wherever it stands in
        // the table, even after they were added to the level.
        if (fault.amount == 0) return kAnalogFullScale;
        // A floating input: any code, each as likely.
        return static_cast<std::int32_t>(UniformDraw(fault.seed, DrawAt(at)) *
                                         (kAnalogFullScale + 1));
      case FaultKind::Drift:
        // An amount of 2000000 is 2 codes per hour, so 30 minutes after `from` it adds 1 code.
        level += static_cast<double>(fault.amount) / kMillionths *
                 (static_cast<double>(at - fault.from) / kMicrosecondsPerHour);
        faulted = true;
        break;
      case FaultKind::Noise:
        // The draw is stretched to run from -1 to 1: an amount of 1500 with a draw of 0.75 adds
        // 1.5 * 0.5 = 0.75 of a code.
        level += static_cast<double>(fault.amount) / kThousandths *
                 (2 * UniformDraw(fault.seed, DrawAt(at)) - 1);
        faulted = true;
        break;
      default:
        break;
    }
  }
  // Rounded once, after all the faults: 100 with two offsets of 0.3 is 100.6 and reads 101, where
  // rounding at each step would lose both.
  return faulted ? LevelCode(level, kAnalogFullScale) : state.analogInputs[index];
}

}  // namespace

// PlaceFault keeps one stuck fault per channel, so the first match settles it. Level 0 is a real
// answer, which is why callers test for >= 0.
int StuckLevel(const BoardState& state, ChannelKind kind, int index, std::int64_t at) {
  for (const Fault& fault :
       std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    if (On(fault, FaultKind::Stuck, kind, index) && fault.holds(at)) {
      return fault.amount != 0 ? 1 : 0;
    }
  }
  return -1;
}

std::int32_t ReadChannel(const BoardState& state, ChannelKind kind, int index, std::int64_t at) {
  if (state.faults.used == 0) return ChannelValue(state, kind, index);
  switch (kind) {
    case ChannelKind::AnalogInput:
      return ReadAnalogInput(state, index, at);
    case ChannelKind::DigitalInput:
    case ChannelKind::DigitalOutput:
      if (const int level = StuckLevel(state, kind, index, at); level >= 0) return level;
      break;
    // CountedEdges takes missed edges out before they are counted, and no fault kind applies to
    // analog outputs.
    case ChannelKind::Counter:
    case ChannelKind::AnalogOutput:
      break;
  }
  return ChannelValue(state, kind, index);
}

// The copy keeps its fault table, so it must not be read through ReadChannel again: drift and
// noise would be added twice.
BoardState AsRead(const BoardState& state, std::int64_t at) {
  BoardState read = state;
  if (state.faults.used == 0) return read;
  read.plugged = BoardPresent(state, at);
  for (int i = 0; i < kAnalogInputs; ++i) {
    read.analogInputs[i] = ReadChannel(state, ChannelKind::AnalogInput, i, at);
  }
  for (int i = 0; i < kDigitalInputs; ++i) {
    read.digitalInputs[i] = ReadChannel(state, ChannelKind::DigitalInput, i, at) != 0;
  }
  for (int i = 0; i < kDigitalOutputs; ++i) {
    read.digitalOutputs[i] = ReadChannel(state, ChannelKind::DigitalOutput, i, at) != 0;
  }
  return read;
}

bool BoardPresent(const BoardState& state, std::int64_t at) {
  // An unplug fault leaves `plugged` itself alone, so the board comes back without any write once
  // the window ends.
  if (!state.plugged) return false;
  for (const Fault& fault :
       std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    if (fault.kind == FaultKind::Unplug && fault.holds(at)) return false;
  }
  return true;
}

std::int64_t SlowPerCall(const BoardState& state, std::int64_t at) {
  for (const Fault& fault :
       std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    if (fault.kind == FaultKind::Slow && fault.holds(at)) return fault.amount;
  }
  return 0;
}

// Changes the miss fault's running count, so each batch of edges must be passed once, in order of
// time.
std::int64_t CountedEdges(BoardState& state, int input, std::int64_t edges, std::int64_t at,
                          bool pulses) {
  if (state.faults.used == 0 || edges <= 0) return edges;
  // Leaves before the loop, so edges hidden by a stuck input do not advance the miss count either.
  if (!pulses && StuckLevel(state, ChannelKind::DigitalInput, input, at) >= 0) return 0;
  for (Fault& fault : std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    if (!On(fault, FaultKind::Miss, ChannelKind::Counter, input) || !fault.holds(at)) continue;
    // The edges since the last missed one and these: every amount-th of them is missed.
    const std::int64_t seen = fault.edges + edges;
    // With an amount of 3 and 2 edges carried over, 5 new ones make 7 seen: 2 are missed, 3
    // counted and 1 carried on. The amount must be at least 1, as kFaultKinds has it.
    edges -= seen / fault.amount;
    fault.edges = seen % fault.amount;
  }
  return edges;
}

FaultBounds CountingBounds(const BoardState& state, int input, std::int64_t from, std::int64_t to) {
  FaultBounds bounds;
  const auto add = [&](std::int64_t at) {
    // A bound at either end would only cut off an empty piece.
    if (at <= from || at >= to) return;
    int i = bounds.count++;
    // Insertion from the back keeps the times in order. Equal times both stay, and each fault adds
    // at most two, so the array cannot overflow.
    for (; i > 0 && bounds.times[i - 1] > at; --i) bounds.times[i] = bounds.times[i - 1];
    bounds.times[i] = at;
  };
  for (const Fault& fault :
       std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    if (On(fault, FaultKind::Stuck, ChannelKind::DigitalInput, input) ||
        On(fault, FaultKind::Miss, ChannelKind::Counter, input)) {
      // A piece counts the edges after its start up to its end: split just before the fault
      // holds and at its last moment held.
      add(fault.from - 1);
      if (fault.until != kNever) add(fault.until - 1);
    }
  }
  return bounds;
}

// Works on a second table and copies it back only on success, so a refusal also leaves the ended
// faults in place.
bool PlaceFault(BoardState& state, const Fault& fault, std::int64_t now) {
  FaultTable& table = state.faults;
  FaultTable kept;
  kept.used = 0;
  Fault* slot = nullptr;
  for (const Fault& each : std::span(table.faults, static_cast<std::size_t>(table.used))) {
    if (each.until <= now && !each.sameSlot(fault)) continue;
    kept.faults[kept.used] = each;
    if (each.sameSlot(fault)) slot = &kept.faults[kept.used];
    ++kept.used;
  }
  if (slot == nullptr) {
    // Tested after ended faults are dropped and only for a new slot, so replacing a fault works
    // even at kMostFaults.
    if (kept.used == kMostFaults) return false;
    slot = &kept.faults[kept.used++];
  }
  *slot = fault;
  table = kept;
  return true;
}

int ClearFaults(BoardState& state, FaultKind kind, bool anyChannel, ChannelKind channel,
                int index) {
  FaultTable& table = state.faults;
  int kept = 0;
  for (const Fault& fault : std::span(table.faults, static_cast<std::size_t>(table.used))) {
    // Unplug and slow have no channel, so they match by kind alone, whatever channel is given.
    const bool matches = (kind == FaultKind::None || fault.kind == kind) &&
                         (anyChannel || FaultKindOf(fault.kind).channelCount == 0 ||
                          (fault.channel == channel && fault.index == index));
    // Compacts in place, keeping the order: `kept` never passes the fault being looked at, so
    // nothing unread is overwritten.
    if (!matches) table.faults[kept++] = fault;
  }
  const int cleared = table.used - kept;
  table.used = kept;
  return cleared;
}
