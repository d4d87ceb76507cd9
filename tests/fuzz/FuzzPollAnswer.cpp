// Whatever a server answers a record's poll, its reader ends neither the program nor the
// record's line: a poll read has every input in its channel's range and no output, one that
// is refused has no value, and the line written is one line of printable ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/Channels.h"
#include "simtool/bench/ServedRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const RecordSample sample = ReadPollAnswer(answer);
  std::size_t column = 0;
  for (const ChannelKind kind : kRecordedKinds) {
    for (int i = 0; i < ChannelOf(kind).count; ++i, ++column) {
      const auto& value = sample.values[column];
      const bool input = kind == ChannelKind::AnalogInput || kind == ChannelKind::DigitalInput;
      if (value && (sample.poll != kPollAnswered || !input || !HoldsValue(kind, *value))) {
        std::abort();
      }
      if (!value && sample.poll == kPollAnswered && input) std::abort();
    }
  }
  const std::string line = RecordLine(sample, RecordSource::ServedBoard);
  if (line.empty() || line.back() != '\n') std::abort();
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] < ' ' || line[i] > '~') std::abort();
  }
  return 0;
}
