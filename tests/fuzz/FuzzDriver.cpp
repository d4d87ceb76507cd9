// A whole run from any argument vector (arguments separated by NUL bytes; the first byte
// chooses the decimal mark), against the recording device library linked in: the bytes the
// run would print are one result line of the integer, text or real form, or the two-line
// failure report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "app/OutText.h"
#include "app/ResultLine.h"
#include "app/RunFailure.h"
#include "board/Board.h"

namespace {

class Recorder final : public OutputSink {
 public:
  platform::OutputKind Open() override { return platform::OutputKind::Other; }
  void Write(const char* bytes, std::size_t count) override { printed.append(bytes, count); }
  std::string printed;
};

const std::regex kLine(
    "(-?[0-9]{1,10}"                                                  // integer
    "|-?[0-9]+([.,][0-9]+)?|-?[0-9]([.,][0-9]+)?E-?[0-9]+|NAN|-?INF"  // real
    "|[^\r\n]*)\r\n");                                                // text
const std::regex kReport(
    "Exception (EConvertError|EOverflow|EInvalidOp) dans le module \\S+ \xE0 [0-9A-F]{8}\\.\n"
    "[\\s\\S]*");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char mark = (data[0] & 1) != 0 ? ',' : '.';
  std::vector<std::string> arguments(1);
  for (std::size_t i = 1; i < size && arguments.size() <= 4; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (arguments.back().empty()) arguments.pop_back();

  OutputMemory = {};
  Recorder recorder;
  OutText out(recorder);
  try {
    if (const auto line = RunDriver(arguments, mark)) WriteResultLine(out, *line, mark);
    out.Shutdown();
    if (!recorder.printed.empty() && !std::regex_match(recorder.printed, kLine)) std::abort();
  } catch (const RunFailure& failure) {
    ReportText report;
    ComposeReport(report, KindName(failure.kind), "z8055", 0x1000, FailureMessage(failure));
    if (!recorder.printed.empty() || report.View().size() > ReportText::kCapacity ||
        !std::regex_match(report.View().begin(), report.View().end(), kReport)) {
      std::abort();
    }
  }
  return 0;
}
