// The inputs a person sets on the simulated board and what each can hold: one table for the
// state file, z8055-sim's commands, its HTTP interface and, through that, the panel.
#pragma once

#include <cstdint>

#include "device/uZ8055.h"

enum class InputKind { AnalogInput, DigitalInput, Counter };

struct InputRange {
  InputKind kind;
  const char* word;    // on z8055-sim's command line: "ain"
  const char* member;  // in the JSON documents: "analog_inputs"
  const char* name;    // for people: "analog input"
  int count;           // numbered from 1 to count, as the device library numbers them
  std::int32_t lowest;
  std::int32_t highest;
  bool onOff;  // a switch: 0 is off, 1 is on (true and false in JSON, on and off in commands)
};

inline constexpr InputRange kInputRanges[] = {
    {InputKind::AnalogInput, "ain", "analog_inputs", "analog input", kAnalogInputs, 0,
     kAnalogFullScale, false},
    {InputKind::DigitalInput, "din", "digital_inputs", "digital input", kDigitalInputs, 0, 1, true},
    {InputKind::Counter, "counter", "counters", "counter", kCounters, 0, INT32_MAX, false},
};

constexpr const InputRange& RangeOf(InputKind kind) {
  return kInputRanges[static_cast<int>(kind)];
}

// The most inputs of one kind.
inline constexpr int kMostInputs = kDigitalInputs;
