// z8055-sim watch.
#include "simtool/terminal/Watch.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "platform/Service.h"
#include "simboard/BoardStore.h"
#include "simboard/FaultEffects.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/CallLogReader.h"
#include "simtool/text/NetworkText.h"

namespace {

// A change shows within one poll, well under the 100 ms a person notices.
constexpr int kPollMilliseconds = 50;
// A probe costs the server a connection: once a second is soon enough for a person.
constexpr int kProbeMilliseconds = 1000;
constexpr std::size_t kMostCalls = 8;
constexpr int kWidestBar = 32;
// What a line holds besides an analog channel's bar: its name, code and volts.
constexpr int kAroundBar = 35;

// The terminal's size; 80 by 24 where it cannot be told.
struct Size {
  int columns = 80;
  int rows = 24;
};

Size TerminalSize() {
  Size size;
  if (!platform::TerminalSize(size.columns, size.rows)) size = Size{};
  return size;
}

std::string Lamps(const bool* switches, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += switches[i] ? " [*]" : " [ ]";
  return out;
}

std::string Numbers(const char* name, int count) {
  std::string out = name;
  for (int i = 1; i <= count; ++i) out += "  " + std::to_string(i) + " ";
  return out;
}

// "Simulated Z8055 board  <state file>", the path cut at its start when it does not fit.
std::string Title(int columns) {
  const std::string name = "Simulated Z8055 board  ";
  const std::string path = StatePathText();
  const int room = columns - static_cast<int>(name.size());
  if (static_cast<int>(path.size()) <= room || room <= 3) return name + path;
  return name + "..." + path.substr(path.size() - static_cast<std::size_t>(room - 3));
}

// One screen of the board laid out for the terminal: the title with the state file and the
// plug, the outputs, the inputs and the counters always; where rows are left, the blank lines
// between them and then the log's state and the last calls. A smaller terminal loses the
// calls first, then the blank lines. No line is longer than the terminal is wide, and the last
// one has no line end, so that the screen never scrolls.
std::string Screen(const BoardState& state, const CallLogStatus& log,
                   const std::vector<LoggedCall>& calls, Size size) {
  // `state` is the board as read (AsRead); its faults are said with the inputs.
  const int bar = std::clamp(size.columns - kAroundBar, 0, kWidestBar);
  char line[256];
  const auto analog = [&](const char* name, int number, int code, bool volts) {
    const int full = std::clamp(code, 0, kAnalogFullScale) * bar / kAnalogFullScale;
    const std::string level = std::string(static_cast<std::size_t>(full), '#') +
                              std::string(static_cast<std::size_t>(bar - full), ' ');
    if (volts) {
      std::snprintf(line, sizeof line, "%s %d  %s %6d  %6.3f V", name, number, level.c_str(), code,
                    code * 5.0 / kAnalogFullScale);
    } else {
      std::snprintf(line, sizeof line, "%s %d   %s %6d", name, number, level.c_str(), code);
    }
    return std::string(line);
  };
  std::vector<std::string> outputs = {
      Numbers("digital outputs ", kDigitalOutputs),
      "                " + Lamps(state.digitalOutputs, kDigitalOutputs)};
  for (int i = 0; i < kAnalogOutputs; ++i) {
    outputs.push_back(analog("analog output", i + 1, state.analogOutputs[i], true));
  }
  std::vector<std::string> inputs = {
      Numbers("digital inputs  ", kDigitalInputs),
      "                " + Lamps(state.digitalInputs, kDigitalInputs)};
  for (int i = 0; i < kAnalogInputs; ++i) {
    inputs.push_back(analog("analog input", i + 1, state.analogInputs[i], false));
  }
  std::snprintf(line, sizeof line, "counters         1: %-10d 2: %d", state.counters[0],
                state.counters[1]);
  inputs.push_back(line);
  // What moves the inputs that a person does not.
  for (const ChannelRange& range : kInputChannels) {
    for (int i = 0; i < range.count && range.kind != ChannelKind::Counter; ++i) {
      const std::string source = SourceText(state, range.kind, i);
      if (source == "person") continue;
      inputs.push_back(std::string(range.name) + " " + std::to_string(i + 1) + " follows " +
                       source);
    }
  }
  for (const std::string& fault : FaultLines(state)) inputs.push_back("fault " + fault);
  const std::string footer = "Ctrl-C ends.";

  const int essential = 2 + static_cast<int>(outputs.size() + inputs.size()) + 1;
  int spare = size.rows - essential;
  const bool blanks = spare >= 3;
  if (blanks) spare -= 3;
  std::vector<std::string> callLines;
  if (spare >= 2) {  // the list's title and at least one call
    callLines.push_back("last calls");
    if (!log.recording()) {
      const std::string why = DescribeLogStatus(log);
      callLines.push_back("  " + why.substr(0, why.find('\n')));
    }
    const auto shown = std::min<std::size_t>(
        calls.size(),
        static_cast<std::size_t>(std::max(spare - static_cast<int>(callLines.size()), 0)));
    for (auto call = calls.end() - static_cast<long>(shown); call != calls.end(); ++call) {
      std::string text = "  " + CallText(*call);
      text.pop_back();  // its line end
      callLines.push_back(text);
    }
  }

  std::vector<std::string> lines = {
      Title(size.columns), std::string("board            ") +
                               (state.plugged ? "plugged in" : "UNPLUGGED") +
                               (state.clock.isVirtual ? ", clock " + ClockText(state.clock) : "")};
  const auto section = [&](const std::vector<std::string>& part) {
    if (blanks) lines.emplace_back();
    lines.insert(lines.end(), part.begin(), part.end());
  };
  section(outputs);
  section(inputs);
  if (!callLines.empty()) section(callLines);
  lines.push_back(footer);
  if (static_cast<int>(lines.size()) > size.rows)
    lines.resize(static_cast<std::size_t>(std::max(size.rows, 1)));

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i].substr(0, static_cast<std::size_t>(std::max(size.columns, 1)));
  }
  return out;
}

// The last few calls of the log, for the screen.
std::vector<LoggedCall> LastCalls(const CallLogFiles& files, std::size_t count) {
  std::vector<LoggedCall> calls;
  return ReadLastCalls(files, count, calls) ? calls : std::vector<LoggedCall>();
}

// The server Z8055_BOARD names, in place of the simulated board here: probed every
// kProbeMilliseconds, shown again when what it answers changes.
bool WatchServer(const std::string& address, bool terminal, bool json,
                 const std::function<bool(const std::string&)>& write) {
  std::string output = terminal ? "\x1b[?1049h\x1b[?25l" : "";
  std::string shown;
  bool written = true;
  do {
    // A probe waits up to twice the connect bound, which may be an hour: a request to stop
    // ends it, and what it says then is not shown.
    const ServerProbe probe = ProbeServer(address, [] { return platform::WaitForStopRequest(0); });
    if (platform::WaitForStopRequest(0)) break;
    const std::string view = json       ? NetworkDocument(address, probe)
                             : terminal ? NetworkText(address, probe) + "Ctrl-C ends."
                                        : std::string("server ") + VerdictWords(probe.verdict) +
                                              " " + address + ": " + probe.text + "\n";
    if (view != shown) {
      shown = view;
      output += (terminal ? "\x1b[H\x1b[2J" : "") + view;
      written = write(output);
      output.clear();
    }
  } while (written && !platform::WaitForStopRequest(kProbeMilliseconds));
  if (terminal && !write("\x1b[?25h\x1b[?1049l")) written = false;
  return written;
}

}  // namespace

bool WatchBoard(bool json, const std::function<bool(const std::string&)>& write) {
  platform::PrepareStopRequests();
  const bool terminal = !json && platform::EnableTerminalSequences();
  if (const auto address = NetworkBoardAddress()) {
    return WatchServer(*address, terminal, json, write);
  }
  const CallLogFiles files = FindCallLogFiles();
  // Alternate screen, cursor hidden: the user's screen comes back as it was.
  std::string output = terminal ? "\x1b[?1049h\x1b[?25l" : "";
  std::optional<BoardState> shown;
  std::optional<CallLogStatus> shownLog;
  std::string shownProblem;
  unsigned long long shownLogSize = ~0ULL;
  Size shownSize{0, 0};
  bool written = true;
  do {
    BoardState state;
    CallLogStatus log;
    const StateStatus status = ReadBoardState(state, &log);
    // What the board reads: a fault moves it while its state stays as it is.
    const BoardState read = AsRead(state, state.faults.used == 0 ? 0 : BoardTime(state));
    const unsigned long long logSize =
        files.current.empty() ? 0 : platform::InspectEntry(files.current.c_str()).size;
    const std::string problem = status.ok() ? std::string() : DescribeStateProblem(status);
    const bool logChanged = !shownLog || shownLog->problem != log.problem;
    const Size size = terminal ? TerminalSize() : Size{};
    const bool resized = size.columns != shownSize.columns || size.rows != shownSize.rows;
    const bool changed = problem != shownProblem || (status.ok() && (!shown || *shown != read)) ||
                         (terminal && (logSize != shownLogSize || logChanged || resized));
    if (changed) {
      shownProblem = problem;
      shownLogSize = logSize;
      shownLog = log;
      shownSize = size;
      if (status.ok()) shown = read;
      if (terminal) {
        output += "\x1b[H\x1b[2J";
        output += status.ok() ? Screen(read, log, LastCalls(files, kMostCalls), size)
                              : "z8055-sim: " + problem;
      } else if (!status.ok()) {
        output += "problem " + problem.substr(0, problem.find('\n')) + "\n";
      } else {
        output += json ? StateDocument(state, log) : FormatState(read);
      }
      written = write(output);
      output.clear();
    }
  } while (written && !platform::WaitForStopRequest(kPollMilliseconds));
  if (terminal && !write("\x1b[?25h\x1b[?1049l")) written = false;
  return written;
}
