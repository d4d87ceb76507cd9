// The board's channels: one table of what each kind is called on every side (the command
// line, the JSON documents, the record's columns, the SCPI commands), how many the board has
// and what a channel holds. The device libraries use it too, so it is plain constant data and
// constexpr functions: it costs a library that includes it no run-time support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// How many of each the board has, numbered from 1 as the device library numbers them.
inline constexpr int kAnalogInputs = 2;
inline constexpr int kAnalogOutputs = 2;
inline constexpr int kDigitalInputs = 5;
inline constexpr int kDigitalOutputs = 8;
inline constexpr int kCounters = 2;
// What an analog input reads: codes from 0 to kAnalogFullScale (5 V).
inline constexpr int kAnalogFullScale = 255;

// The inputs come first: a person sets them (kInputKinds of them).
enum class ChannelKind { AnalogInput, DigitalInput, Counter, AnalogOutput, DigitalOutput };
inline constexpr int kInputKinds = 3;

struct ChannelRange {
  ChannelKind kind;
  const char* word;      // on z8055-sim's command line, and before the number in a record's
                         // column and a scenario's expectation: "ain", "ain1"
  const char* member;    // in the JSON documents: "analog_inputs"
  const char* name;      // for people: "analog input"
  const char* scpiNode;  // the SCPI command that reads or writes it: "ANALog:INPut"
  int count;             // numbered from kFirstChannel to count
  std::int32_t lowest;   // what a channel holds
  std::int32_t highest;
  bool onOff;  // a switch: 0 is off, 1 is on (true and false in JSON, on and off in commands)
};

inline constexpr int kFirstChannel = 1;

// An analog output holds the last value sent, as sent; the board makes 0 to 255 of it.
inline constexpr ChannelRange kChannels[] = {
    {ChannelKind::AnalogInput, "ain", "analog_inputs", "analog input", "ANALog:INPut",
     kAnalogInputs, 0, kAnalogFullScale, false},
    {ChannelKind::DigitalInput, "din", "digital_inputs", "digital input", "DIGital:INPut",
     kDigitalInputs, 0, 1, true},
    {ChannelKind::Counter, "counter", "counters", "counter", "COUNter", kCounters, 0, INT32_MAX,
     false},
    {ChannelKind::AnalogOutput, "aout", "analog_outputs", "analog output", "ANALog:OUTPut",
     kAnalogOutputs, 0, INT32_MAX, false},
    {ChannelKind::DigitalOutput, "dout", "digital_outputs", "digital output", "DIGital:OUTPut",
     kDigitalOutputs, 0, 1, true},
};

// The inputs, the rows a person sets.
inline constexpr std::span<const ChannelRange> kInputChannels{kChannels, kInputKinds};

// The most inputs of one kind.
inline constexpr int kMostInputs = kDigitalInputs;

constexpr const ChannelRange& ChannelOf(ChannelKind kind) {
  return kChannels[static_cast<int>(kind)];
}

// The index, from 0, of channel `number` of a kind as the device library numbers it; -1 when
// the board has no such channel.
constexpr int ChannelIndex(ChannelKind kind, long long number) {
  return number >= kFirstChannel && number < kFirstChannel + ChannelOf(kind).count
             ? static_cast<int>(number - kFirstChannel)
             : -1;
}

constexpr bool HasChannel(ChannelKind kind, long long number) {
  return ChannelIndex(kind, number) >= 0;
}

// Whether a channel of the kind can hold `value`.
constexpr bool HoldsValue(ChannelKind kind, long long value) {
  return value >= ChannelOf(kind).lowest && value <= ChannelOf(kind).highest;
}
