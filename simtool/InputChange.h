// One change of the board's inputs, as a person makes it: with z8055-sim set, pulse, plug and
// unplug, or through the panel (POST /api/state). Read from a command's words or from a JSON
// body against the one table of inputs (simboard/Inputs.h), checked whole before the state is
// touched, then applied under the state's lock, all or nothing.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Channels.h"
#include "simboard/BoardStore.h"

struct InputChange {
  std::optional<bool> plugged;
  // By kind (the table's order), then by input, counting from 0; unset: unchanged.
  std::optional<std::int32_t> values[kInputKinds][kMostInputs];
  std::int32_t pulses[kCounters] = {};  // counts added to the counters

  std::optional<std::int32_t>& value(ChannelKind kind, int index) {
    return values[static_cast<int>(kind)][index];
  }
};

// `set WORD N VALUE`: WORD names the input ("ain", "din", "counter"), N counts from 1, VALUE is
// within the input's range ("on" or "off" for a switch). Answers what is wrong, or an empty text.
std::string ReadSetCommand(std::string_view word, std::string_view number, std::string_view value,
                           InputChange& change);
// `pulse N [COUNT]`: COUNT (default 1) counts on counter N.
std::string ReadPulseCommand(std::string_view number, std::optional<std::string_view> count,
                             InputChange& change);

// A JSON object with any of "plugged" (true or false), the inputs' lists by the table's member
// names, each entry a value in range or null (unchanged), and "pulses" (counts to add, or
// null). Answers what is wrong, or an empty text.
std::string ReadJsonChange(std::string_view body, InputChange& change);

// The table of inputs as a JSON document: for each member name, "count", "lowest",
// "highest" and "on_off".
std::string InputRangesDocument();

// Applies the change as the user's, under the state's lock: like any change made with
// z8055-sim, it also clears the note of an earlier failed write. `refusal` is set, and nothing
// changed, when the change cannot apply to the state as it is (a counter would pass its
// highest value).
struct ChangeOutcome {
  StateStatus status;
  std::string refusal;
};
ChangeOutcome MakeInputChange(const InputChange& change);

// The change as the z8055-sim commands that make it: "set ain 1 180", "pulse 2 3", "plug".
std::vector<std::string> ChangeCommands(const InputChange& change);

// Notes a person's change in the board's log of calls, with the board time on a virtual
// clock: the z8055-sim command that made it (a byte that is not printable ASCII as '?').
void LogPersonChange(std::string_view command);
