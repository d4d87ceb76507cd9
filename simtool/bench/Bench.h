// The bench around the simulated board: its clock, the signals on its inputs and the wires
// from its outputs to its inputs, as z8055-sim's clock, signal and wire commands set them. Each
// command is read whole and checked before the state is touched, then applied under the state's
// lock, all or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/BoardState.h"
#include "simtool/commands/InputChange.h"

// A duration as people write it: "250ms", "2s", "1.5s", "3min", "2h", in whole microseconds.
// Answers what is wrong (not such a duration, finer than a microsecond, too long), or an
// empty text.
std::string ReadDuration(std::string_view text, std::int64_t& microseconds);

// "1.5 s", "250 ms", "10 min": a duration for people.
std::string DurationText(std::int64_t microseconds);

// `clock real`, `clock virtual [--step DURATION]` or `clock advance DURATION` (the words after
// "clock"): applied, or refused with what is wrong (`outcome.refusal` for a usage error).
ChangeOutcome SetClock(const std::vector<std::string_view>& words);

// `signal ain|din N SHAPE [options]` or `signal ain|din N off` (the words after "signal").
ChangeOutcome SetSignal(const std::vector<std::string_view>& words);

// `wire aout|dout N ain|din M [--gain G] [--offset O] [--lag DURATION] [--delay DURATION]`
// (the words after "wire"): the input follows the output from now on, instead of a signal or
// a person.
ChangeOutcome SetWire(const std::vector<std::string_view>& words);

// `unwire ain|din M`: the input keeps the level it has.
ChangeOutcome Unwire(const std::vector<std::string_view>& words);

// "real (the wall clock)", "virtual, at 1.250000 s, step 10 ms".
std::string ClockText(const BoardClock& clock);
