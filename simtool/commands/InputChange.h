// One change of the board's inputs, as a person makes it: with z8055-sim set, pulse, plug and
// unplug, or through the panel (POST /api/state). Read from a command's words or from a JSON
// body against the one channel table (device/Channels.h), checked whole before the state is
// touched, then applied under the state's lock, all or nothing.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/Channels.h"
#include "simtool/bench/Change.h"

struct InputChange {
  std::optional<bool> plugged;
  // By kind (the table's order), then by input, counting from 0; unset: unchanged.
  std::optional<std::int32_t> values[kInputKinds][kMostInputs];
  std::int32_t pulses[kCounters] = {};  // counts added to the counters

  std::optional<std::int32_t>& value(ChannelKind kind, int index) {
    return values[static_cast<int>(kind)][index];
  }
};

// `set WORD N VALUE` (the words after "set"): WORD names the input ("ain", "din", "counter"),
// N counts from 1, VALUE is within the input's range ("on" or "off" for a switch). Answers what
// is wrong, or an empty text.
std::string ReadSetCommand(std::span<const std::string_view> words, InputChange& change);
// `pulse N [COUNT]`: COUNT (default 1) counts on counter N.
std::string ReadPulseCommand(std::span<const std::string_view> words, InputChange& change);
// `plug` or `unplug` (`name`), which take no words.
std::string ReadPlugCommand(std::string_view name, std::span<const std::string_view> words,
                            InputChange& change);

// A JSON object with any of "plugged" (true or false), the inputs' lists by the table's member
// names, each entry a value in range or null (unchanged), and "pulses" (counts to add, or
// null). Answers what is wrong, or an empty text.
std::string ReadJsonChange(std::string_view body, InputChange& change);

// The table of inputs as a JSON document: for each member name, "count", "lowest",
// "highest" and "on_off".
std::string InputRangesDocument();

// Applies the change as the user's, under the state's lock. It is refused, and nothing
// changed, when it cannot apply to the state as it is (a counter would pass its highest value,
// a signal or a wire drives the input).
ChangeOutcome MakeInputChange(const InputChange& change);

// The change as the z8055-sim commands that make it: "set ain 1 180", "pulse 2 3", "plug".
std::vector<std::string> ChangeCommands(const InputChange& change);
