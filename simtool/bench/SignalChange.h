// A signal on an input, as `z8055-sim signal` puts it on or takes it off: a shape with its
// options, or a recorded series (Series.h). The input follows it from now on, instead of a
// wire or a person.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simtool/bench/Change.h"

struct SignalChange {
  ChannelKind kind = ChannelKind::AnalogInput;
  int index = 0;                    // from 0
  Signal signal;                    // Shape::None: off, the input keeps the value it has
  std::vector<SeriesPoint> points;  // Shape::File: the series, read when the command is read
};

// `ain|din N SHAPE [options]`, `ain|din N file CSV [--loop] [--column NAME]` or
// `ain|din N off` (the words after "signal"). Answers what is wrong, or an empty text.
std::string ReadSignalChange(std::span<const std::string_view> words, SignalChange& change);

// Puts the signal on, or takes it off; refused when the board's room for series is short.
ChangeOutcome ApplySignalChange(const SignalChange& change);
