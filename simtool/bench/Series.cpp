// A recorded series, read.
#include "simtool/bench/Series.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "simtool/bench/Change.h"
#include "simtool/text/Durations.h"

namespace {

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

}  // namespace

std::string ReadSeries(const std::string& path, std::string_view column, const ChannelRange& range,
                       std::vector<SeriesPoint>& points) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return "cannot read " + path + ": " + error.message();
  if (size > kMostSeriesBytes) {
    return path + " is larger than a series can be (" + std::to_string(kMostSeriesBytes) +
           " bytes)";
  }
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file && !file.eof()) return "cannot read " + path;
  std::size_t valueField = 1;
  std::size_t fieldCount = 0;
  std::int64_t first = 0;
  std::size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string where = path + " line " + std::to_string(number) + ": ";
    const std::vector<std::string_view> fields = SplitFields(line);
    if (number == 1) {
      if (fields[0] != "t_s" || fields.size() < 2) {
        return where + "a series begins with a header: t_s and the names of its columns";
      }
      if (!column.empty()) {
        const auto found = std::find(fields.begin() + 1, fields.end(), column);
        if (found == fields.end()) return where + "no column '" + std::string(column) + "'";
        valueField = static_cast<std::size_t>(found - fields.begin());
      }
      fieldCount = fields.size();
      continue;
    }
    if (fields.size() != fieldCount) {
      return where + std::to_string(fields.size()) + " columns where the header has " +
             std::to_string(fieldCount);
    }
    std::int64_t time = 0;
    if (!ReadSeconds(fields[0], time)) {
      return where + "a time is board seconds such as 12.25, at most " +
             DurationText(kLongestDuration) + ", not '" + std::string(fields[0]) + "'";
    }
    if (points.empty()) first = time;
    if (!points.empty() && time - first <= points.back().at) {
      return where + "the times go up from line to line";
    }
    const std::optional<double> value =
        ReadRealNumber(fields[valueField], range.lowest, range.highest);
    if (!value) {
      return where + "a value of " + std::string(range.name) + " is from " +
             std::to_string(range.lowest) + " to " + std::to_string(range.highest) + ", not '" +
             std::string(fields[valueField]) + "'";
    }
    if (points.size() == kMostSeriesPoints) {
      return where + "a series has at most " + std::to_string(kMostSeriesPoints) + " points";
    }
    points.push_back({time - first, std::llround(*value * kThousandths)});
  }
  if (points.empty()) return path + ": a series has a point at least";
  return {};
}
