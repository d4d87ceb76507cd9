// One run of the driver: from the command's arguments to the line it prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ResultLine.h"

// Runs the command that `arguments` (program name excluded) name:
//   arguments[0]  the command word, ASCII capitals lowered;
//   arguments[1]  Number1, read by ReadNumber (11 when absent);
//   arguments[2]  Number2, read by ReadNumber (22 when absent); later arguments are ignored.
// Both numbers are read before the word is compared, so a number that cannot be read fails
// whatever the word. The word is compared with the 39 command words in a fixed order; the
// matching row prepares its arguments (channel index RoundArgument(Number1), value
// RoundArgument(Number2), volts Number2), calls its operation and answers the line to print.
// A word that matches nothing answers no line and calls nothing.
// Raises RunFailure (through RaiseRunFailure) when a number is refused, overflows or cannot
// be rounded, and when sad cannot convert its volts.
std::optional<ResultLine> RunDriver(const std::vector<std::string>& arguments, char decimalMark);
