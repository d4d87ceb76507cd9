// Whatever a series file holds, its reader ends neither the program nor the error's line: a
// series read has its points from time 0 up, in the input's range, and a refusal is one short
// line of printable ASCII, however long or binary the file. The first byte chooses the
// input's kind and whether a column is named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "device/Channels.h"
#include "simtool/bench/Series.h"

namespace {

// The file's name and the fixed words of the longest refusal, with the 40 characters quoted
// at up to four bytes each and more than enough to spare.
constexpr std::size_t kLongestRefusal = 400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const ChannelRange& range =
      ChannelOf(data[0] & 1 ? ChannelKind::DigitalInput : ChannelKind::AnalogInput);
  std::vector<SeriesPoint> points;
  const std::string refusal =
      ReadSeriesText("series.csv", text, data[0] & 2 ? "b" : "", range, points);
  if (!refusal.empty()) {
    if (refusal.size() > kLongestRefusal) std::abort();
    for (const char c : refusal) {
      if (c < ' ' || c > '~') std::abort();
    }
    return 0;
  }
  if (points.empty() || points.size() > static_cast<std::size_t>(kMostSeriesPoints) ||
      points.front().at != 0)
    std::abort();
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0 && points[i].at <= points[i - 1].at) std::abort();
    if (points[i].value < range.lowest * kThousandths ||
        points[i].value > range.highest * kThousandths) {
      std::abort();
    }
  }
  return 0;
}
