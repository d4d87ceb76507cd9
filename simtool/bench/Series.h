// A recorded series, as `z8055-sim record` writes it and `signal ... file` replays it: a CSV
// file with a header line "t_s,NAME,..." and a line of numbers per point, board seconds from 0
// up and the values. At most kMostSeriesBytes, and kMostSeriesPoints points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/Channels.h"
#include "simboard/Signals.h"

// The largest file of a series that is read: far more than kMostSeriesPoints lines need.
inline constexpr std::uintmax_t kMostSeriesBytes = 1 << 20;

// Reads the series in `path`, its values from the column `column` (or the first after t_s
// when empty), in codes of `range`. Answers what is wrong ("FILE line 7: ..."), or an empty
// text.
std::string ReadSeries(const std::string& path, std::string_view column, const ChannelRange& range,
                       std::vector<SeriesPoint>& points);
