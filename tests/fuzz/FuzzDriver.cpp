// A whole run from any argument vector (arguments separated by NUL bytes; the first byte
// chooses the decimal mark), against the recording device library linked in: the bytes the
// run prints are one line of the form its command word answers (integer, real with the run's
// mark, or text), nothing for a word that matches nothing, or else the two-line failure
// report, exactly, for a refused argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/CommandLine.h"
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

// The line form each command word prints.
enum class Form { Integer, Real, Text };
const std::map<std::string, Form> kForms = {
    {"ea", Form::Integer},     {"nea", Form::Text},       {"ead", Form::Real},
    {"nead", Form::Text},      {"sa", Form::Integer},     {"nsa", Form::Text},
    {"rsa", Form::Integer},    {"sad", Form::Real},       {"nsad", Form::Text},
    {"rsad", Form::Real},      {"eb", Form::Integer},     {"neb", Form::Text},
    {"sb", Form::Integer},     {"nsb", Form::Text},       {"rsb", Form::Integer},
    {"titre", Form::Text},     {"detail", Form::Text},    {"stdea", Form::Integer},
    {"stdnea", Form::Text},    {"stdead", Form::Real},    {"stdeas", Form::Real},
    {"stdnead", Form::Text},   {"stdsa", Form::Integer},  {"stdnsa", Form::Text},
    {"stdrsa", Form::Integer}, {"stdsad", Form::Real},    {"stdsas", Form::Real},
    {"stdnsad", Form::Text},   {"stdrsad", Form::Real},   {"stdrsas", Form::Real},
    {"stdeb", Form::Integer},  {"stdneb", Form::Text},    {"stdsb", Form::Integer},
    {"stdnsb", Form::Text},    {"stdrsb", Form::Integer}, {"stdtitre", Form::Text},
    {"stddetail", Form::Text}, {"init", Form::Integer},   {"fin", Form::Text},
};

const std::regex kInteger("-?(0|[1-9][0-9]{0,9})\r\n");
// A real with the run's mark, never the other one.
std::regex RealLine(char mark) {
  const std::string m = mark == '.' ? "\\." : ",";
  return std::regex("(-?[0-9]+(" + m + "[0-9]*[1-9])?|-?[1-9](" + m + "[0-9]*[1-9])?E-?[0-9]+" +
                    "|NAN|-?INF)\r\n");
}
const std::regex kText("[^\r\n]*\r\n");

// The report of a refused argument, exactly, cut at the report's capacity.
std::string ConvertErrorReport(const std::string& argument) {
  const std::string full = "Exception EConvertError dans le module z8055 \xE0 00001000.\n'" +
                           argument + "' n'est pas une valeur en virgule flottante correcte.";
  return full.substr(0, ReportText::kCapacity);
}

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
  const std::string word = arguments.empty() ? std::string() : CommandWord(arguments[0]);
  try {
    if (const auto line = RunDriver(arguments, mark)) WriteResultLine(out, *line, mark);
    out.Shutdown();
    const auto form = kForms.find(word);
    if (form == kForms.end()) {
      if (!recorder.printed.empty()) std::abort();  // a word that matches nothing prints nothing
      return 0;
    }
    const std::regex& pattern = form->second == Form::Integer ? kInteger
                                : form->second == Form::Real  ? RealLine(mark)
                                                              : kText;
    if (!std::regex_match(recorder.printed, pattern)) std::abort();
  } catch (const RunFailure& failure) {
    if (!recorder.printed.empty()) std::abort();
    ReportText report;
    ComposeReport(report, KindName(failure.kind), "z8055", 0x1000, FailureMessage(failure));
    const std::string text(report.View());
    if (failure.kind == FailureKind::ConvertError) {
      // The refused text is the second or third argument, whole, and the first refused.
      const bool named = (arguments.size() > 1 && failure.argument == arguments[1]) ||
                         (arguments.size() > 2 && failure.argument == arguments[2]);
      if (!named || text != ConvertErrorReport(failure.argument)) std::abort();
    } else if (text.find('\n') == std::string::npos || text.size() >= ReportText::kCapacity) {
      std::abort();
    }
  }
  return 0;
}
