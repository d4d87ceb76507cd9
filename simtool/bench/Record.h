// z8055-sim record: the board's inputs and outputs against board time, as CSV that a
// spreadsheet opens and that `signal ... file` reads back:
//   t_s,ain1,ain2,din1,din2,din3,din4,din5,aout1,aout2,dout1,...,dout8
//   0.000000,128,64,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0
// t_s counts board seconds from the start of the record, with '.' as the decimal mark
// whatever the locale; the values are codes, a digital channel 0 or 1. With --format vcd it
// writes a value change dump of every channel instead (simtool/bench/Vcd.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "simboard/BoardState.h"

// The header line, with its line end.
std::string RecordHeader();

// One line for the state at `elapsed` microseconds from the start, with its line end.
std::string RecordLine(const BoardState& state, std::int64_t elapsed);

enum class RecordFormat { Csv, Vcd };

struct RecordOptions {
  RecordFormat format = RecordFormat::Csv;
  std::int64_t every = 100000;          // board time between lines, in microseconds
  std::optional<std::int64_t> lasting;  // board time until the record ends; none: until stopped
};

// Writes lines to `out` at every `every` of board time until `lasting` has passed or the user
// asks to stop. A virtual clock that jumps gets a line at each of the times it passed, with
// the inputs as they were then (the outputs as last seen). A VCD gets the changes at those
// times, and its last time looked at when it ends. Answers what went wrong, or an empty text.
std::string RecordBoard(std::FILE* out, const RecordOptions& options);
