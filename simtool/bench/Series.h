// A recorded series, as `z8055-sim record` writes it and `signal ... file` replays it: a CSV
// file with a header line "t_s,NAME,..." and a line of numbers per point, board seconds from 0
// up and the values. At most kMostSeriesBytes, and kMostSeriesPoints points (Signals.h).
//
// It is read as a spreadsheet saves it too: a UTF-8 byte-order mark, CR LF line ends (or CR
// alone, in a file without LF) and empty rows at the end (blank, or commas alone) are taken.
// Fields are separated by ',' and the decimal mark is '.': a file of ';' or tabs (a
// spreadsheet of a locale whose decimal mark is the comma) is refused with those named, as a
// UTF-16 file is.
//
// A file whose first character after blanks is '$' is a value change dump instead, as
// `z8055-sim record --format vcd` writes it, read by ReadVcdSeries (simtool/bench/Vcd.h) with
// the same limits, --column naming a signal.
// A line whose poll column (the record of a served board) says other than ok holds no value
// and is passed over: the value before it holds on. The times still count from the first
// line's, so that a record that began with failed polls replays at its own times, its first
// value holding from the start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/Channels.h"
#include "simboard/Signals.h"

// The largest file of a series that is read, 512 MiB: kMostSeriesPoints lines of a time and a
// value with room to spare, such as "86399.990000,254.5" (19 bytes and its line end).
inline constexpr std::uintmax_t kMostSeriesBytes = std::uintmax_t{512} << 20;

// Reads the series in `path`, its values from the column `column` (or the first after t_s
// when empty), in codes of `range`. Answers what is wrong ("FILE line 7: ..."), or an empty
// text; what it quotes of the file is at most about 40 characters, on one line, its bytes
// outside printable ASCII (NUL included) written \xHH, "..." after it when cut. `lasting`,
// where given, gets how long the file says the series lasts from its first point, or 0 when
// it does not say (a CSV: a loop then begins one interval after the last point).
std::string ReadSeries(const std::string& path, std::string_view column, const ChannelRange& range,
                       std::vector<SeriesPoint>& points, std::int64_t* lasting = nullptr);

// The same, of the bytes `text` read from `path` (which names it in the answer only); it
// reads text of any length, ReadSeries bounding what it reads.
std::string ReadSeriesText(const std::string& path, std::string_view text, std::string_view column,
                           const ChannelRange& range, std::vector<SeriesPoint>& points,
                           std::int64_t* lasting = nullptr);
