// A change a person makes to the board with one of z8055-sim's commands: set, pulse, plug,
// unplug, clock, signal, wire, unwire and fault. One reader makes one value of it from its words
// for the command line, a scenario's setup and steps, and the panel's signals, so that each checks
// it alike (the panel's JSON body of inputs makes the same value, an InputChange); applying it
// is the one place that notes it in the board's log of calls as the person's:
//   1765711889750702 29950 @2500000 > set ain 1 180
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "simtool/bench/Change.h"
#include "simtool/bench/Clock.h"
#include "simtool/bench/FaultChange.h"
#include "simtool/bench/SignalChange.h"
#include "simtool/bench/WireChange.h"
#include "simtool/commands/InputChange.h"

struct BoardCommand {
  // The command as given, for the log ("set din 1 on"); empty for a change that no words
  // gave (the panel's), which is logged as the commands that make it.
  std::string text;
  std::variant<InputChange, ClockChange, SignalChange, WireChange, FaultChange> change;
};

// Whether `name` is the name of a command that changes the board.
bool IsBoardCommand(std::string_view name);
// Their names, for a message: "set, pulse, plug, unplug, signal, wire, unwire, clock or
// fault".
std::string BoardCommandNames();

// Reads a command from its words, its name first. Answers what is wrong (nothing is read
// then), or an empty text. A file signal's series is read here, once.
std::string ReadBoardCommand(std::span<const std::string_view> words, BoardCommand& command);

// Applies the command under the state's lock, all or nothing, and notes it in the log of
// calls when it was made, with the board time on a virtual clock (a byte of it that is not
// printable ASCII as '?').
ChangeOutcome ApplyBoardCommand(const BoardCommand& command);
