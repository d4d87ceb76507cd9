// A recorded series, read.
#include "simtool/bench/Series.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "simtool/bench/Change.h"
#include "simtool/bench/Record.h"
#include "simtool/bench/Vcd.h"
#include "simtool/text/Durations.h"
#include "simtool/text/QuotedText.h"

namespace {

// What a spreadsheet's "Unicode (UTF-8)" CSV begins with.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a spreadsheet's "Unicode text" begins with, little-endian and big-endian.
constexpr std::array<std::string_view, 2> kUtf16Marks{"\xFF\xFE", "\xFE\xFF"};

// The separators a spreadsheet saves where a locale's decimal mark is the comma, so that the
// error names them instead of calling the file headerless.
struct ForeignSeparator {
  char byte;
  std::string_view name;
};
constexpr std::array<ForeignSeparator, 2> kForeignSeparators{{{';', "';'"}, {'\t', "tabs"}}};

// The separator of a spreadsheet in another locale found in `line` where no comma is, or none.
const ForeignSeparator* ForeignSeparatorIn(std::string_view line) {
  if (line.find(',') != std::string_view::npos) return nullptr;
  const auto found = std::find_if(kForeignSeparators.begin(), kForeignSeparators.end(),
                                  [line](const ForeignSeparator& separator) {
                                    return line.find(separator.byte) != std::string_view::npos;
                                  });
  return found == kForeignSeparators.end() ? nullptr : &*found;
}

std::string SeparatorAdvice(const ForeignSeparator& separator) {
  return "the fields of a series are separated by ',', not by " + std::string(separator.name) +
         ", and its decimal mark is '.' (save as CSV with ',' between fields)";
}

// A line with no value: empty, or the commas alone of a spreadsheet's emptied row.
bool IsBlank(std::string_view line) {
  return line.find_first_not_of(',') == std::string_view::npos;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = line.find(',', at);
    fields.push_back(line.substr(at, comma - at));
    if (comma == std::string_view::npos) return fields;
    at = comma + 1;
  }
}

// The lines of `text`, ended by LF or CR LF, without their ends; or by CR alone in a file
// without LF, as a spreadsheet's "CSV (Macintosh)" saves it, which would otherwise be one
// header line whose column names hold the whole series.
std::vector<std::string_view> SplitLines(std::string_view text) {
  const char ending = text.find('\n') == std::string_view::npos ? '\r' : '\n';
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(ending, at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::string ReadSeries(const std::string& path, std::string_view column, const ChannelRange& range,
                       std::vector<SeriesPoint>& points, std::int64_t* lasting) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return "cannot read " + path + ": " + error.message();
  if (size > kMostSeriesBytes) {
    return path + " is larger than a series can be (" + std::to_string(kMostSeriesBytes) +
           " bytes)";
  }
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file && !file.eof()) return "cannot read " + path;
  return ReadSeriesText(path, text, column, range, points, lasting);
}

std::string ReadSeriesText(const std::string& path, std::string_view content,
                           std::string_view column, const ChannelRange& range,
                           std::vector<SeriesPoint>& points, std::int64_t* lasting) {
  if (lasting != nullptr) *lasting = 0;
  if (std::any_of(kUtf16Marks.begin(), kUtf16Marks.end(),
                  [content](std::string_view mark) { return content.starts_with(mark); })) {
    return path + ": a series is ASCII or UTF-8 text, not UTF-16 (save as CSV)";
  }
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  if (IsVcd(content)) return ReadVcdSeries(path, content, column, range, points, lasting);
  std::vector<std::string_view> lines = SplitLines(content);
  // A spreadsheet ends its file with empty rows as readily as a person does.
  while (!lines.empty() && IsBlank(lines.back())) lines.pop_back();
  std::size_t valueField = 1;
  std::size_t fieldCount = 0;
  std::optional<std::size_t> pollField;
  std::int64_t first = 0;
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    const std::string_view line = lines[number - 1];
    // Made only for a refusal: a long series reads millions of lines.
    const auto where = [&] { return path + " line " + std::to_string(number) + ": "; };
    const std::vector<std::string_view> fields = SplitFields(line);
    if (number == 1) {
      if (const ForeignSeparator* separator = ForeignSeparatorIn(line)) {
        return where() + SeparatorAdvice(*separator);
      }
      if (fields[0] != "t_s" || fields.size() < 2) {
        return where() + "a series begins with a header: t_s and the names of its columns, not " +
               QuotedText(line);
      }
      if (!column.empty()) {
        const auto found = std::find(fields.begin() + 1, fields.end(), column);
        if (found == fields.end()) return where() + "no column " + QuotedText(column);
        valueField = static_cast<std::size_t>(found - fields.begin());
      }
      if (const auto poll = std::find(fields.begin() + 1, fields.end(), kPollColumn);
          poll != fields.end()) {
        pollField = static_cast<std::size_t>(poll - fields.begin());
      }
      fieldCount = fields.size();
      continue;
    }
    if (IsBlank(line)) return where() + "a blank line inside a series";
    if (fields.size() != fieldCount) {
      std::string problem = where() + std::to_string(fields.size()) +
                            " columns where the header has " + std::to_string(fieldCount);
      if (const ForeignSeparator* separator = ForeignSeparatorIn(line)) {
        problem += ": " + SeparatorAdvice(*separator);
      } else if (fields.size() > fieldCount) {
        problem += ": a decimal comma? the decimal mark of a series is '.'";
      }
      return problem;
    }
    std::int64_t time = 0;
    if (!ReadSeconds(fields[0], time)) {
      return where() + "a time is board seconds such as 12.25, at most " +
             DurationText(kLongestDuration) + ", not " + QuotedText(fields[0]);
    }
    // The series' times count from its first line's, a line without a value included.
    if (number == 2) first = time;
    if (!points.empty() && time - first <= points.back().at) {
      return where() + "the times go up from line to line";
    }
    if (pollField && fields[*pollField] != kPollAnswered) continue;
    const std::optional<double> value =
        ReadRealNumber(fields[valueField], range.lowest, range.highest);
    if (!value) {
      return where() + "a value of " + std::string(range.name) + " is from " +
             std::to_string(range.lowest) + " to " + std::to_string(range.highest) + ", not " +
             QuotedText(fields[valueField]);
    }
    if (points.size() == static_cast<std::size_t>(kMostSeriesPoints)) {
      return where() + "a series has at most " + std::to_string(kMostSeriesPoints) + " points";
    }
    // The first value holds from the start, when the lines before it had none.
    points.push_back({points.empty() ? 0 : time - first, std::llround(*value * kThousandths)});
  }
  if (points.empty()) return path + ": a series has a point at least";
  return {};
}
