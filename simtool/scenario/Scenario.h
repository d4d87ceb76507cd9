// A scenario: what `z8055-sim run` does to a fresh board while a host program runs against
// it, and what it expects to see. Written in YAML:
//
//   name: the thermostat keeps the room warm
//   setup:                          z8055-sim commands, as on its command line
//     - clock virtual --step 250ms
//     - wire dout 1 ain 1 --gain 100 --offset 20 --lag 60s
//   host: [python3, thermostat.py]  optional; `run SCENARIO -- COMMAND...` takes its place
//   timeout: 60s                    wall-clock bound of the whole run (default 60s)
//   pace: {advance: 1s, every: 10ms}   moves a virtual clock with no step while a host runs
//   steps:
//     - set: ain 2 100              any z8055-sim command: set, pulse, plug, unplug, signal,
//     - do: signal ain 2 off        wire, unwire, clock, fault (set: for inputs reads as it
//                                   says)
//     - wait: 2min                  board time
//     - expect: {dout1: on}                                at this moment
//     - expect: {ain1: {min: 180, max: 220}, for: 5min}    at every look over the interval
//     - expect: {ain1: {min: 180}}                         180 up to the channel's highest
//     - expect: {dout1: 0, within: 30s}                    at one look within the bound
//     - expect: {call: SetDigitalChannel(1)}               the host made it, so far
//     - expect: {call: ClearDigitalChannel(2), made: false}  the host never made it, so far
//     - fault: open ain 1           a z8055-sim fault, its words after "fault"; it begins
//       at: 20s                     at this board time from the run's start (default: when
//       for: 3s                     the step is played) and lasts this long (its --for;
//                                   default: until it is cleared)
//     - fault: clear                at once: neither at nor for
//
// A fault the run scheduled, in the setup or a step, that has not begun by the time the run
// ends fails the run: a scenario cannot pass without its host meeting its faults; the report
// says when each began and ended, and expectations see the board as its faults make it. An at
// before the board time the step can be played at, counting the waits and holds before it,
// is refused with the scenario; one that has passed when the step is played fails the step.
//
// An expectation names channels as the record's columns do: ain1, ain2, din1-din5,
// counter1, counter2, aout1, aout2, dout1-dout8; a value is a whole number (for a digital
// channel 0 or 1, on or off as the command line takes them, or false or true) or a range
// {min: A, max: B}, where a bound left out is the channel's own (device/Channels.h).
//
// The file is a regular file of at most kMostScenarioBytes; its YAML tree, each alias counted
// as all that its anchor holds, has at most kMostScenarioNodes nodes and kMostScenarioText
// bytes of scalars, and no alias inside the node it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Channels.h"
#include "simtool/commands/BoardCommand.h"

// A place in the scenario's text, from 1, for its messages.
struct TextPlace {
  int line = 0;
  int column = 0;
};

// A channel an expectation names.
struct Channel {
  ChannelKind kind;
  int index;  // from 0
};

// "ain1", "dout8": the channel, or nothing.
std::optional<Channel> FindChannel(std::string_view name);
std::string ChannelName(const Channel& channel);

struct ChannelExpectation {
  Channel channel;
  std::int64_t lowest;
  std::int64_t highest;
};

struct Step {
  enum Kind { Command, Wait, Expect, Fault } kind = Command;
  TextPlace place;
  BoardCommand command;            // Command, Fault: a z8055-sim command, read (for: as its --for)
  std::optional<std::int64_t> at;  // Fault: board time from the run's start (microseconds)
  std::int64_t duration = 0;       // Wait; Expect: the bound of within or for (microseconds)
  enum When { Now, Within, Holding } when = Now;
  std::vector<ChannelExpectation> values;  // Expect
  std::string call;                        // Expect: a call's summary, "SetDigitalChannel(1)"
  bool made = true;                        // Expect: whether the call is expected at all
};

struct Scenario {
  std::string name;
  std::vector<std::pair<TextPlace, BoardCommand>> setup;
  std::vector<std::string> host;
  TextPlace hostPlace;
  std::int64_t timeout = 60000000;  // wall clock, in microseconds
  std::int64_t paceAdvance = 0;     // board time moved by the run itself while a host runs
  std::int64_t paceEvery = 0;       // at this wall-clock interval
  std::vector<Step> steps;
};

// Bounds far above any real scenario (a few hundred nodes, a few kilobytes), low enough that
// neither a large file nor an alias of an alias of ... costs more than a few megabytes.
inline constexpr std::size_t kMostScenarioBytes = std::size_t{1} << 20;
inline constexpr std::int64_t kMostScenarioNodes = 100000;
inline constexpr std::int64_t kMostScenarioText = std::int64_t{4} << 20;

// Reads a scenario; answers what is wrong, with its place ("line 4, column 3: ..."), or an
// empty text. Every command is read here, the setup's and the steps' alike (a file signal's
// series with it); whether it applies to the board is told when the run gives it.
std::string ReadScenario(std::string_view text, Scenario& scenario);

// Reads the scenario in the file at `path` (a link to one is followed); answers what is wrong
// with the path first ("thermostat.yaml: line 4, column 3: ...", "cannot read x.yaml: ..."),
// or an empty text. No more than kMostScenarioBytes and one byte are read, and a device, a
// FIFO or a folder is refused without reading or waiting.
std::string ReadScenarioFile(const std::string& path, Scenario& scenario);

// A step for people: "fault open ain 1 at 20 s", "wait 2 min", an expectation:
// "dout1 = 1 within 30 s", "ain1 from 180 to 220 for 5 min",
// "ain1 at least 180", "ain1 at most 220" (a range up to or from the channel's own bound),
// "a call SetDigitalChannel(1)", "no call ClearDigitalChannel(2)".
std::string StepText(const Step& step);

// "line 4, column 3"
std::string PlaceText(const TextPlace& place);
