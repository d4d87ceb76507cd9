// z8055-sim watch.
#include "simtool/Watch.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "platform/Service.h"
#include "simboard/BoardState.h"
#include "simtool/CallLogReader.h"
#include "simtool/SimText.h"

namespace {

// A change shows within one poll, well under the 100 ms a person notices.
constexpr int kPollMilliseconds = 50;
constexpr std::size_t kShownCalls = 8;

// Each lamp takes four characters, as does each number in the heading Screen puts above, so the
// lamps stand under their numbers as long as these have one digit.
std::string Lamps(const bool* switches, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += switches[i] ? " [*]" : " [ ]";
  return out;
}

// One screen of the board: outputs, inputs, counters, plug, the log's state and the last calls.
std::string Screen(const BoardState& state, const CallLogStatus& log,
                   const std::vector<LoggedCall>& calls) {
  std::string out = "Simulated Z8055 board  " + StatePathText() + "\n\n";
  out += std::string("board            ") + (state.plugged ? "plugged in" : "UNPLUGGED") + "\n\n";
  char line[160];
  out += "digital outputs ";
  for (int i = 1; i <= kDigitalOutputs; ++i) out += "  " + std::to_string(i) + " ";
  out += "\n                " + Lamps(state.digitalOutputs, kDigitalOutputs) + "\n";
  for (int i = 0; i < kAnalogOutputs; ++i) {
    const int code = state.analogOutputs[i];
    // One mark stands for 8 steps: code 200 gives 25 marks. The limits keep a negative code from
    // becoming a huge length in the cast and the bar within its 32 columns; the number beside it
    // shows the code as it is.
    const int bar = code < 0 ? 0 : code > kAnalogFullScale ? 32 : code / 8;
    std::snprintf(line, sizeof line, "analog output %d  %-32s %6d  %6.3f V\n", i + 1,
                  std::string(static_cast<std::size_t>(bar), '#').c_str(), code,
                  code * 5.0 / kAnalogFullScale);
    out += line;
  }
  out += "\ndigital inputs  ";
  for (int i = 1; i <= kDigitalInputs; ++i) out += "  " + std::to_string(i) + " ";
  out += "\n                " + Lamps(state.digitalInputs, kDigitalInputs) + "\n";
  for (int i = 0; i < kAnalogInputs; ++i) {
    std::snprintf(line, sizeof line, "analog input %d   %-32s %6d\n", i + 1,
                  std::string(static_cast<std::size_t>(state.analogInputs[i] / 8), '#').c_str(),
                  state.analogInputs[i]);
    out += line;
  }
  std::snprintf(line, sizeof line, "counters         1: %-10d 2: %d\n", state.counters[0],
                state.counters[1]);
  out += line;
  out += "\nlast calls\n";
  if (!log.recording()) out += "  " + DescribeLogStatus(log) + "\n";
  for (const LoggedCall& call : calls) out += "  " + CallText(call);
  out += "\nCtrl-C ends.\n";
  return out;
}

// The last few calls of the log, for the screen.
std::vector<LoggedCall> LastCalls(const CallLogFiles& files, std::size_t count) {
  // When either file is refused, the calls already collected from the other are dropped too, and
  // the screen is drawn with an empty list.
  std::vector<LoggedCall> calls;
  return ReadLastCalls(files, count, calls) ? calls : std::vector<LoggedCall>();
}

}  // namespace

// Polls the board and calls `write` with a whole screen or line when something to show has
// changed. The loop tests at its end, so the first state or problem is written at once. Answers
// false when a write failed.
bool WatchBoard(bool json, const std::function<bool(const std::string&)>& write) {
  platform::PrepareStopRequests();
  const bool terminal = !json && platform::EnableTerminalSequences();
  const CallLogFiles files = FindCallLogFiles();
  // Alternate screen, cursor hidden: the user's screen comes back as it was.
  std::string output = terminal ? "\x1b[?1049h\x1b[?25l" : "";
  std::optional<BoardState> shown;
  std::optional<CallLogStatus> shownLog;
  std::string shownProblem;
  unsigned long long shownLogSize = ~0ULL;
  bool written = true;
  do {
    BoardState state;
    CallLogStatus log;
    const StateStatus status = ReadBoardState(state, &log);
    // The size is taken before the calls are read, so a call logged in between leads to one more
    // redraw and is not missed.
    const unsigned long long logSize =
        files.current.empty() ? 0 : platform::InspectEntry(files.current.c_str()).size;
    const std::string problem = status.ok() ? std::string() : DescribeStateProblem(status);
    const bool logChanged = !shownLog || shownLog->problem != log.problem;
    // When a problem ends, its text differs from the empty one, so the state is written again even
    // if it equals the last one shown. The log's size and status count on a terminal alone, since
    // they would otherwise repeat an unchanged line.
    const bool changed = problem != shownProblem || (status.ok() && (!shown || *shown != state)) ||
                         (terminal && (logSize != shownLogSize || logChanged));
    if (changed) {
      shownProblem = problem;
      shownLogSize = logSize;
      shownLog = log;
      if (status.ok()) shown = state;
      if (terminal) {
        // Moves the cursor home and clears the screen; on the first pass this follows the switch
        // to the alternate screen still waiting in `output`.
        output += "\x1b[H\x1b[2J";
        output += status.ok() ? Screen(state, log, LastCalls(files, kShownCalls))
                              : "z8055-sim: " + problem + "\n";
      } else if (!status.ok()) {
        // The advice on the message's second line is cut off to keep to one line per change.
        output += "problem " + problem.substr(0, problem.find('\n')) + "\n";
      } else {
        output += json ? StateDocument(state, log) : FormatState(state);
      }
      written = write(output);
      output.clear();
    }
  } while (written && !platform::WaitForStopRequest(kPollMilliseconds));
  // Tried even after a failed write, as the terminal would otherwise stay on the alternate screen
  // with its cursor hidden.
  if (terminal && !write("\x1b[?25h\x1b[?1049l")) written = false;
  return written;
}
