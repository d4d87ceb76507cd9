// A wire from an output to an input, as `z8055-sim wire` lays it and `unwire` takes it off:
// the input follows offset + gain * the output, after the wire's delay and as a first-order
// system with its lag as time constant, instead of a signal or a person.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "simtool/bench/Change.h"

struct WireChange {
  ChannelKind kind = ChannelKind::AnalogInput;  // the input's
  int index = 0;                                // from 0
  Wire wire;                                    // WireFrom::None: unwire
};

// `aout|dout N ain|din M [--gain G] [--offset O] [--lag DURATION] [--delay DURATION]` (the
// words after "wire"). Answers what is wrong, or an empty text.
std::string ReadWireChange(std::span<const std::string_view> words, WireChange& change);
// `ain|din M` (the words after "unwire"): the input keeps the level it has.
std::string ReadUnwireChange(std::span<const std::string_view> words, WireChange& change);

ChangeOutcome ApplyWireChange(const WireChange& change);
