// The one result line of a run.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "app/OutText.h"

// What a command answers, as the driver hands it to the writer:
//   an integer, a NUL-terminated Windows-1252 text (never null), a counted byte string,
//   or a real.
using ResultLine = std::variant<std::int32_t, const char*, std::string_view, double>;

// Writes the line's text and CR LF to `out`: integers in decimal, texts byte for byte,
// reals through FormatReal with `decimalMark`.
//   "fin " gives 66 69 6E 20 0D 0A; an empty text gives 0D 0A.
void WriteResultLine(OutText& out, const ResultLine& line, char decimalMark);
