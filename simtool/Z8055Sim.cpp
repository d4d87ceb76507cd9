// z8055-sim: shows and drives the simulated board that our stand-in device library serves.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "simboard/BoardState.h"
#include "simtool/Serve.h"
#include "simtool/SimText.h"
#include "platform/Platform.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kStateError = 1;

constexpr std::string_view kHelp =
    "Usage: z8055-sim COMMAND [ARGUMENTS]\n"
    "Shows and drives the simulated Z8055 board that z8055 uses through our stand-in device\n"
    "library when no real board is attached. The board keeps its state between runs.\n"
    "\n"
    "Commands:\n"
    "  show [--json]          the board's plug state, inputs, counters and outputs\n"
    "  set ain N VALUE        analog input N (1-2) to VALUE (0-255)\n"
    "  set din N on|off       digital input N (1-5) on or off\n"
    "  set counter N VALUE    counter N (1-2) to VALUE (0-2147483647)\n"
    "  pulse N [COUNT]        COUNT counts (default 1) on counter N (1-2)\n"
    "  plug, unplug           plugs the board in or pulls it out\n"
    "  reset [--force]        back to a fresh board; replaces only a board state (of any\n"
    "                         version, damaged or not), or any regular file with --force\n"
    "  watch [--json]         the board, redrawn at every change, with the last calls; one\n"
    "                         line per change (--json: one document) when not a terminal\n"
    "  serve [--port N] [--listen ADDRESS] [--open]\n"
    "                         the board's live panel in the browser, and its HTTP interface,\n"
    "                         on http://127.0.0.1:8055/ (--port 0: any free port; the URL is\n"
    "                         the first line printed); Ctrl-C ends\n"
    "  log [-n N] [--json] [--follow]\n"
    "                         the last N calls (default 20) the board answered, as text or\n"
    "                         JSON Lines; --follow then prints new calls until interrupted\n"
    "  --help, --version      this text; the version of z8055-sim (and of z8055 with it)\n"
    "\n"
    "The state lives in $Z8055_SIM_STATE if set, else in z8055-board under $XDG_STATE_HOME\n"
    "(default ~/.local/state) on Linux and %LOCALAPPDATA% on Windows, beside its lock file\n"
    "<state>.lock and its log of calls <state>.log.\n"
    "Exit status: 0 done, 1 the state cannot be used or the output cannot be written, 2 a\n"
    "bad command or value; nothing is changed on an error.\n";

struct Failure {
  int status;
  std::string message;
};

Failure StateFailure(const StateStatus& status) {
  return {kStateError, DescribeStateProblem(status)};
}

// A channel number from 1 to `count`.
bool ParseChannel(std::string_view text, int count, int& channel) {
  long long value = 0;
  if (!ParseInteger(text, value) || value < 1 || value > count) return false;
  channel = static_cast<int>(value);
  return true;
}

template <typename Value>
std::string TableRow(const char* name, const Value* values, int count) {
  char cell[32];
  std::snprintf(cell, sizeof cell, "%-15s", name);
  std::string out = cell;
  for (int i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<Value, bool>) {
      std::snprintf(cell, sizeof cell, "  %d: %-3s", i + 1, values[i] ? "on" : "off");
    } else {
      std::snprintf(cell, sizeof cell, "  %d: %-5d", i + 1, values[i]);
    }
    out += cell;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "\n";
}

// What a command prints on standard output; written out, and checked, at the end.
std::string g_output;

Failure Show(bool json) {
  BoardState state;
  const StateStatus status = ReadBoardState(state);
  if (!status.ok()) return StateFailure(status);
  if (json) {
    g_output = StateDocument(state);
  } else {
    g_output = "Simulated Z8055 board (state in " + StatePathText() + ")\n";
    g_output +=
        std::string("board            ") + (state.plugged ? "plugged in" : "unplugged") + "\n";
    g_output += TableRow("analog inputs", state.analogInputs, kAnalogInputs);
    g_output += TableRow("digital inputs", state.digitalInputs, kDigitalInputs);
    g_output += TableRow("counters", state.counters, kCounters);
    g_output += TableRow("analog outputs", state.analogOutputs, kAnalogOutputs);
    g_output += TableRow("digital outputs", state.digitalOutputs, kDigitalOutputs);
  }
  return {0, {}};
}

// One change to the board, checked before the state is touched; `refusal` is set when the
// change cannot apply to the state as it is (a counter that would overflow).
struct Edit {
  enum class What { AnalogInput, DigitalInput, Counter, Pulse, Plug };
  explicit Edit(What kind, long long initial = 0) : what(kind), value(initial) {}

  What what;
  int channel = 0;
  long long value;
  std::string refusal;
};

bool ApplyEdit(BoardState& state, void* context) {
  auto& edit = *static_cast<Edit*>(context);
  switch (edit.what) {
    case Edit::What::AnalogInput:
      state.analogInputs[edit.channel - 1] = static_cast<std::int32_t>(edit.value);
      return true;
    case Edit::What::DigitalInput:
      state.digitalInputs[edit.channel - 1] = edit.value != 0;
      return true;
    case Edit::What::Counter:
      state.counters[edit.channel - 1] = static_cast<std::int32_t>(edit.value);
      return true;
    case Edit::What::Pulse: {
      const long long count = state.counters[edit.channel - 1] + edit.value;
      if (count > INT32_MAX) {
        edit.refusal = "counter " + std::to_string(edit.channel) + " would pass " +
                       std::to_string(INT32_MAX) + "; nothing changed";
        return false;
      }
      state.counters[edit.channel - 1] = static_cast<std::int32_t>(count);
      return true;
    }
    case Edit::What::Plug:
      state.plugged = edit.value != 0;
      return true;
  }
  return false;
}

Failure Apply(Edit edit) {
  // A change made here is the user's: it also clears the record of an earlier failed write.
  const StateStatus status = UpdateBoardState(ApplyEdit, &edit, true);
  if (!status.ok()) return StateFailure(status);
  if (!edit.refusal.empty()) return {kUsageError, edit.refusal};
  return {0, {}};
}

Failure Usage(const std::string& message) {
  return {kUsageError, message + "\nTry 'z8055-sim --help'."};
}

Failure Set(const std::vector<std::string_view>& words) {
  if (words.size() != 4) return Usage("set takes an input, its number and a value");
  const std::string number(words[2]);
  const std::string value(words[3]);
  if (words[1] == "ain") {
    Edit edit(Edit::What::AnalogInput);
    if (!ParseChannel(number, kAnalogInputs, edit.channel)) {
      return Usage("there is no analog input '" + number + "' (1-2)");
    }
    if (!ParseInteger(value, edit.value) || edit.value < 0 || edit.value > 255) {
      return Usage("an analog input reads 0 to 255, not '" + value + "'");
    }
    return Apply(edit);
  }
  if (words[1] == "din") {
    Edit edit(Edit::What::DigitalInput);
    if (!ParseChannel(number, kDigitalInputs, edit.channel)) {
      return Usage("there is no digital input '" + number + "' (1-5)");
    }
    if (value != "on" && value != "off") {
      return Usage("a digital input is on or off, not '" + value + "'");
    }
    edit.value = value == "on" ? 1 : 0;
    return Apply(edit);
  }
  if (words[1] == "counter") {
    Edit edit(Edit::What::Counter);
    if (!ParseChannel(number, kCounters, edit.channel)) {
      return Usage("there is no counter '" + number + "' (1-2)");
    }
    if (!ParseInteger(value, edit.value) || edit.value < 0 || edit.value > INT32_MAX) {
      return Usage("a counter holds 0 to 2147483647, not '" + value + "'");
    }
    return Apply(edit);
  }
  return Usage("set takes ain, din or counter, not '" + std::string(words[1]) + "'");
}

Failure Pulse(const std::vector<std::string_view>& words) {
  if (words.size() != 2 && words.size() != 3) return Usage("pulse takes a counter and a count");
  Edit edit(Edit::What::Pulse, 1);
  if (!ParseChannel(words[1], kCounters, edit.channel)) {
    return Usage("there is no counter '" + std::string(words[1]) + "' (1-2)");
  }
  if (words.size() == 3 &&
      (!ParseInteger(words[2], edit.value) || edit.value < 1 || edit.value > INT32_MAX)) {
    return Usage("a count is a whole number from 1 up, not '" + std::string(words[2]) + "'");
  }
  return Apply(edit);
}

Failure Reset(const std::vector<std::string_view>& words) {
  const bool force = words.size() == 2 && words[1] == "--force";
  if (words.size() != 1 && !force) return Usage("reset takes only --force");
  const StateStatus status = ResetBoardState(force);
  return status.ok() ? Failure{0, {}} : StateFailure(status);
}

// A logged call as a line of the log command's output.
std::string CallLine(const LoggedCall& call, bool json) {
  return json ? CallDocument(call) + "\n" : CallText(call);
}

Failure WriteOutput();

Failure Log(const std::vector<std::string_view>& words) {
  long long count = 20;
  bool json = false;
  bool follow = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--json") {
      json = true;
    } else if (words[i] == "--follow") {
      follow = true;
    } else if (words[i] == "-n" && i + 1 < words.size()) {
      if (!ParseInteger(words[++i], count) || count < 0) {
        return Usage("a number of calls is a whole number from 0 up, not '" +
                     std::string(words[i]) + "'");
      }
    } else {
      return Usage("log takes -n N, --json and --follow, not '" + std::string(words[i]) + "'");
    }
  }
  const CallLogFiles files = FindCallLogFiles();
  if (files.current.empty()) return StateFailure({StateProblem::NoLocation, platform::kNoError});
  std::vector<LoggedCall> calls;
  std::size_t read = 0;
  if (!ReadLastCalls(files, static_cast<std::size_t>(count), calls, &read)) {
    return {kStateError, "the log of calls in " + files.current +
                             " is not a log of the board's; it is left as it is"};
  }
  for (const LoggedCall& call : calls) g_output += CallLine(call, json);
  CallLogTail tail(files.current, read);
  while (follow) {
    if (Failure written = WriteOutput(); written.status != 0) return written;
    g_output.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const LoggedCall& call : tail.NewCalls()) g_output += CallLine(call, json);
  }
  return {0, {}};
}

// --- watch ------------------------------------------------------------------------------------

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
}

std::string Lamps(const bool* switches, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += switches[i] ? " [*]" : " [ ]";
  return out;
}

// One screen of the board: outputs, inputs, counters, plug, and the last calls.
std::string Screen(const BoardState& state, const std::vector<LoggedCall>& calls) {
  std::string out = "Simulated Z8055 board  " + StatePathText() + "\n\n";
  out += std::string("board            ") + (state.plugged ? "plugged in" : "UNPLUGGED") + "\n\n";
  char line[160];
  out += "digital outputs ";
  for (int i = 1; i <= kDigitalOutputs; ++i) out += "  " + std::to_string(i) + " ";
  out += "\n                " + Lamps(state.digitalOutputs, kDigitalOutputs) + "\n";
  for (int i = 0; i < kAnalogOutputs; ++i) {
    const int code = state.analogOutputs[i];
    const int bar = code < 0 ? 0 : code > 255 ? 32 : code / 8;
    std::snprintf(line, sizeof line, "analog output %d  %-32s %6d  %6.3f V\n", i + 1,
                  std::string(static_cast<std::size_t>(bar), '#').c_str(), code, code * 5.0 / 255);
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
  for (const LoggedCall& call : calls) out += "  " + CallText(call);
  out += "\nCtrl-C ends.\n";
  return out;
}

// The last few calls of the log, for the screen.
std::vector<LoggedCall> LastCalls(const CallLogFiles& files, std::size_t count) {
  std::vector<LoggedCall> calls;
  return ReadLastCalls(files, count, calls) ? calls : std::vector<LoggedCall>();
}

Failure Watch(const std::vector<std::string_view>& words) {
  const bool json = words.size() == 2 && words[1] == "--json";
  if (words.size() > 2 || (words.size() == 2 && !json)) return Usage("watch takes only --json");
  const bool terminal = !json && platform::EnableTerminalSequences();
  const CallLogFiles files = FindCallLogFiles();
  std::signal(SIGINT, OnInterrupt);
  // Alternate screen, cursor hidden: the user's screen comes back as it was.
  if (terminal) g_output = "\x1b[?1049h\x1b[?25l";
  std::optional<BoardState> shown;
  std::string shownProblem;
  unsigned long long shownLog = ~0ULL;
  Failure result{0, {}};
  while (g_interrupted == 0) {
    BoardState state;
    const StateStatus status = ReadBoardState(state);
    const unsigned long long logSize =
        files.current.empty() ? 0 : platform::InspectEntry(files.current.c_str()).size;
    const std::string problem = status.ok() ? std::string() : StateFailure(status).message;
    const bool changed = problem != shownProblem || (status.ok() && (!shown || *shown != state)) ||
                         (terminal && logSize != shownLog);
    if (changed) {
      shownProblem = problem;
      shownLog = logSize;
      if (status.ok()) shown = state;
      if (terminal) {
        g_output += "\x1b[H\x1b[2J";
        g_output +=
            status.ok() ? Screen(state, LastCalls(files, 8)) : "z8055-sim: " + problem + "\n";
      } else if (!status.ok()) {
        g_output += "problem " + problem.substr(0, problem.find('\n')) + "\n";
      } else {
        g_output += json ? StateDocument(state) : FormatState(state);
      }
      if (result = WriteOutput(); result.status != 0) break;
      g_output.clear();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (terminal) {
    g_output = "\x1b[?25h\x1b[?1049l";
    if (Failure restored = WriteOutput(); result.status == 0) result = restored;
    g_output.clear();
  }
  return result;
}

Failure Serve(const std::vector<std::string_view>& words) {
  ServeOptions options;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view option = words[i];
    if (option == "--open") {
      options.open = true;
      continue;
    }
    if ((option != "--port" && option != "--listen") || i + 1 == words.size()) {
      return Usage("serve takes --port N, --listen ADDRESS and --open, not '" +
                   std::string(option) + "'");
    }
    const std::string value(words[++i]);
    long long port = 0;
    if (option == "--listen") {
      if (!IsIpAddress(value)) {
        return Usage("--listen takes an IP address such as 0.0.0.0 or ::1, not '" + value + "'");
      }
      options.address = value;
    } else if (!ParseInteger(value, port) || port < 0 || port > 65535) {
      return Usage("a port is a number from 0 (any free port) to 65535, not '" + value + "'");
    } else {
      options.port = static_cast<int>(port);
    }
  }
  const std::string problem = ServePanel(options);
  return problem.empty() ? Failure{0, {}} : Failure{kStateError, problem};
}

Failure Run(const std::vector<std::string_view>& words) {
  if (words.empty()) return Usage("a command is needed");
  const std::string_view command = words[0];
  if (command == "--help" || command == "-h") {
    g_output = kHelp;
    return {0, {}};
  }
  if (command == "--version") {
    g_output = "z8055-sim " Z8055_VERSION "\n";
    return {0, {}};
  }
  if (command == "show") {
    if (words.size() == 1) return Show(false);
    if (words.size() == 2 && words[1] == "--json") return Show(true);
    return Usage("show takes only --json");
  }
  if (command == "set") return Set(words);
  if (command == "pulse") return Pulse(words);
  if (command == "plug" || command == "unplug") {
    if (words.size() != 1) return Usage(std::string(command) + " takes no argument");
    return Apply(Edit(Edit::What::Plug, command == "plug" ? 1 : 0));
  }
  if (command == "reset") return Reset(words);
  if (command == "log") return Log(words);
  if (command == "watch") return Watch(words);
  if (command == "serve") return Serve(words);
  return Usage("unknown command '" + std::string(command) + "'");
}

// Writes what the command printed; an output that could not be written in full (a full disk,
// a closed standard output) is a failure of the command.
Failure WriteOutput() {
  if (g_output.empty()) return {0, {}};
  errno = 0;
  const bool written = std::fwrite(g_output.data(), 1, g_output.size(), stdout) == g_output.size();
  if (std::fflush(stdout) == 0 && written) return {0, {}};
  const int error = errno != 0 ? errno : EIO;
  return {kStateError, "cannot write the output: " + std::string(std::strerror(error))};
}

}  // namespace

int main(int argc, char** argv) {
  Failure result{0, {}};
  try {
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    result = Run(words);
    if (result.status == 0) result = WriteOutput();
  } catch (const std::exception& error) {  // out of memory, or a JSON text that cannot be made
    result = {kStateError, error.what()};
  }
  if (result.status != 0) std::fprintf(stderr, "z8055-sim: %s\n", result.message.c_str());
  return result.status;
}
