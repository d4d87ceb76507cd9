// The board's clock.
#include "simtool/bench/Clock.h"

#include "simtool/text/Durations.h"

namespace {

// Passed through UpdateBoardState's untyped context: the change goes in, and ChangeClock leaves
// its refusal here for ApplyClockChange to read.
struct ClockRequest {
  ClockChange change;
  std::string refusal;
};

// Moves every time kept in the state by `shift`, so that the signals go on from where they
// are when the clock changes.
void ShiftTimes(BoardState& state, std::int64_t shift) {
  for (Signal& signal : state.analogSignals) signal.since += shift;
  for (Signal& signal : state.digitalSignals) signal.since += shift;
  const auto shiftWire = [shift](Wire& wire) {
    wire.since += shift;
    for (PendingChange& change : wire.pending) change.at += shift;
  };
  for (Wire& wire : state.analogWires) shiftWire(wire);
  for (Wire& wire : state.digitalWires) shiftWire(wire);
  for (std::int64_t& at : state.countedAt) at += shift;
  // Only the first `used` entries hold faults; the rest of the array is left alone.
  for (Fault& fault : std::span(state.faults.faults, static_cast<std::size_t>(state.faults.used))) {
    fault.from += shift;
    // kNever is a marker, not a time: shifted, it would no longer compare equal and an endless
    // fault would gain an end.
    if (fault.until != kNever) fault.until += shift;
  }
}

bool ChangeClock(BoardState& state, void* context) {
  auto& request = *static_cast<ClockRequest*>(context);
  const ClockChange& change = request.change;
  // Read before the clock is replaced, because the shift below is the new board time minus this
  // one.
  const std::int64_t now = BoardTime(state);
  BoardClock clock = state.clock;
  switch (change.what) {
    case ClockChange::Real:
      clock = BoardClock{};
      break;
    case ClockChange::Virtual:
      // A clock that is already virtual keeps its time and takes the new step, which is 0 without
      // --step; coming from the wall clock, it starts at 0.
      clock = {true, state.clock.isVirtual ? state.clock.now : 0, change.duration};
      break;
    case ClockChange::Advance:
      if (!state.clock.isVirtual) {
        request.refusal = "the clock is the wall clock; 'z8055-sim clock virtual' first";
        return false;
      }
      // Subtracting from the limit avoids forming a sum that could overflow.
      if (state.clock.now > BoardClock::kLatest - change.duration) {
        request.refusal = "board time would pass " + DurationText(BoardClock::kLatest);
        return false;
      }
      clock.now += change.duration;
      break;
  }
  const bool changed = clock != state.clock;
  state.clock = clock;
  // If board time goes from 5000000 to 0, the shift is -5000000: a signal since 4000000 becomes
  // since -1000000 and is still one second old. An advance must not shift, or the time it adds
  // would never reach the signals and wires.
  if (change.what != ClockChange::Advance) ShiftTimes(state, BoardTime(state) - now);
  return changed;
}

}  // namespace

std::string ReadClockChange(std::span<const std::string_view> words, ClockChange& change) {
  if (words.size() == 1 && words[0] == "real") {
    change.what = ClockChange::Real;
  } else if (words.size() >= 1 && words[0] == "virtual" &&
             (words.size() == 1 || (words.size() == 3 && words[1] == "--step"))) {
    change.what = ClockChange::Virtual;
    // A step of 0 is accepted here, while an advance of 0 is refused below.
    if (words.size() == 3) return ReadDuration(words[2], change.duration);
  } else if (words.size() == 2 && words[0] == "advance") {
    change.what = ClockChange::Advance;
    if (std::string problem = ReadDuration(words[1], change.duration); !problem.empty()) {
      return problem;
    }
    if (change.duration == 0) return "clock advance takes a duration above 0";
  } else {
    return "clock takes real, virtual [--step DURATION] or advance DURATION";
  }
  return {};
}

ChangeOutcome ApplyClockChange(const ClockChange& change) {
  ClockRequest request{change, {}};
  const StateStatus status = UpdateBoardState(ChangeClock, &request, true);
  return ChangeMade(status, request.refusal);
}
