// z8055-sim: shows and drives the simulated board that our stand-in device library serves.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "devicelib/BoardState.h"

namespace {

// Turns a command line into one read, change or reset of the simulated board's state file. Run
// picks the command; Set, Pulse and the plug commands check their words and build an Edit, which
// Apply passes to UpdateBoardState, and that calls ApplyEdit on the loaded state. Show reads the
// state and prints it as a table or JSON. Each command answers a Failure, whose status main uses
// as the exit code: 0 for success, 1 when the state cannot be used, 2 when the request is refused.
constexpr int kUsageError = 2;
constexpr int kStateError = 1;

// The channel and value ranges are written out here and again in the messages of Set and Pulse, so
// a change to the counts in BoardState.h has to be carried into these texts by hand.
constexpr std::string_view kHelp =
    "Usage: z8055-sim COMMAND [ARGUMENTS]\n"
    "Shows and drives the simulated Z8055 board that z8055 uses through our stand-in device\n"
    "library when no real board is attached. The board keeps its state between runs.\n"
    "\n"
    "Commands:\n"
    "  show [--json]        the board's plug state, inputs, counters and outputs\n"
    "  set ain N VALUE      analog input N (1-2) to VALUE (0-255)\n"
    "  set din N on|off     digital input N (1-5) on or off\n"
    "  pulse N [COUNT]      COUNT counts (default 1) on counter N (1-2)\n"
    "  plug, unplug         plugs the board in or pulls it out\n"
    "  reset                back to a fresh board, whatever the state file held\n"
    "  --help, --version\n"
    "\n"
    "The state lives in $Z8055_SIM_STATE if set, else in z8055-board under $XDG_STATE_HOME\n"
    "(default ~/.local/state) on Linux and %LOCALAPPDATA% on Windows.\n";

// Also the answer on success, with status 0 and an empty message.
struct Failure {
  int status;
  std::string message;
};

// Used in messages and output, so a missing location becomes readable text instead of an error.
std::string StatePathText() {
  char path[4096];
  return BoardStatePath(path, sizeof path) ? std::string(path) : std::string("(no location)");
}

Failure StateFailure(StateProblem problem) {
  return {kStateError, "the board state in " + StatePathText() +
                           " cannot be used: " + DescribeProblem(problem) +
                           ".\nRun 'z8055-sim reset' to start again with a fresh board."};
}

// The whole text must be one number: "12x", an empty word and "+5" are refused, as is a number too
// large for long long. After "12x" `value` already holds 12, so callers must not use it on false.
bool ParseInteger(std::string_view text, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A channel number from 1 to `count`.
bool ParseChannel(std::string_view text, int count, int& channel) {
  long long value = 0;
  // The range is checked before narrowing to int; otherwise 4294967297 could turn into channel 1.
  if (!ParseInteger(text, value) || value < 1 || value > count) return false;
  channel = static_cast<int>(value);
  return true;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char byte : text) {
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += byte;
    } else if (static_cast<unsigned char>(byte) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += byte;
    }
  }
  return out + "\"";
}

// Booleans need their own branch, since to_string would print them as 1 and 0. {128, 64} gives
// "[128, 64]".
template <typename Value>
std::string JsonList(const Value* values, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    if constexpr (std::is_same_v<Value, bool>) {
      out += values[i] ? "true" : "false";
    } else {
      out += std::to_string(values[i]);
    }
  }
  return out + "]";
}

// The name is padded to 15 columns and numbers to 5, so rows line up until a value is longer.
// Padding after the last cell is trimmed. Channels are printed counting from 1.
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

// Reading creates the file with the defaults when it is missing, so even show can write. Nothing
// goes to stdout if the state cannot be used.
Failure Show(bool json) {
  BoardState state;
  const StateProblem problem = ReadBoardState(state);
  if (problem != StateProblem::None) return StateFailure(problem);
  std::string out;
  if (json) {
    out = "{\"state_file\": " + JsonString(StatePathText()) +
          ", \"plugged\": " + (state.plugged ? "true" : "false") +
          ", \"analog_inputs\": " + JsonList(state.analogInputs, kAnalogInputs) +
          ", \"digital_inputs\": " + JsonList(state.digitalInputs, kDigitalInputs) +
          ", \"counters\": " + JsonList(state.counters, kCounters) +
          ", \"analog_outputs\": " + JsonList(state.analogOutputs, kAnalogOutputs) +
          ", \"digital_outputs\": " + JsonList(state.digitalOutputs, kDigitalOutputs) + "}\n";
  } else {
    out = "Simulated Z8055 board (state in " + StatePathText() + ")\n";
    // Padded by hand to match TableRow: 15 columns for the name and the two spaces that begin a
    // cell.
    out += std::string("board            ") + (state.plugged ? "plugged in" : "unplugged") + "\n";
    out += TableRow("analog inputs", state.analogInputs, kAnalogInputs);
    out += TableRow("digital inputs", state.digitalInputs, kDigitalInputs);
    out += TableRow("counters", state.counters, kCounters);
    out += TableRow("analog outputs", state.analogOutputs, kAnalogOutputs);
    out += TableRow("digital outputs", state.digitalOutputs, kDigitalOutputs);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return {0, {}};
}

// One change to the board, checked before the state is touched; `refusal` is set when the
// change cannot apply to the state as it is (a counter that would overflow).
struct Edit {
  enum class What { AnalogInput, DigitalInput, Pulse, Plug };
  explicit Edit(What kind, long long initial = 0) : what(kind), value(initial) {}

  What what;
  // Counts from 1 and must be in range before Apply, because ApplyEdit uses it as an index without
  // checking. Plug edits leave it at 0.
  int channel = 0;
  // The new reading for an analog input, the number of counts to add for a pulse, and 0 or 1 for a
  // digital input or the plug.
  long long value;
  std::string refusal;
};

// Called by UpdateBoardState while the lock is held; true has the state written back. Unlike the
// device library's writes it does not look at `plugged`, so inputs and counters can be changed
// while the board is unplugged.
bool ApplyEdit(BoardState& state, void* context) {
  auto& edit = *static_cast<Edit*>(context);
  switch (edit.what) {
    case Edit::What::AnalogInput:
      state.analogInputs[edit.channel - 1] = static_cast<std::int32_t>(edit.value);
      return true;
    case Edit::What::DigitalInput:
      state.digitalInputs[edit.channel - 1] = edit.value != 0;
      return true;
    case Edit::What::Pulse: {
      // The sum is made in 64 bits, so it can pass the 32-bit limit and be seen to do so:
      // 2147483640 plus 10 gives 2147483650, above 2147483647, and the pulse is refused with the
      // counter unchanged.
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

// A refusal is not a state problem, so UpdateBoardState still answers None and the message has to
// be looked for separately. The edit is this function's own copy, which lives until the callback
// is done.
Failure Apply(Edit edit) {
  const StateProblem problem = UpdateBoardState(ApplyEdit, &edit);
  if (problem != StateProblem::None) return StateFailure(problem);
  if (!edit.refusal.empty()) return {kUsageError, edit.refusal};
  return {0, {}};
}

Failure Usage(const std::string& message) {
  return {kUsageError, message + "\nTry 'z8055-sim --help'."};
}

Failure Set(const std::vector<std::string_view>& words) {
  // The count includes "set" itself and makes the indexing below valid. The words are checked in
  // full before Apply, so a mistyped command does not touch the state file.
  if (words.size() != 4) return Usage("set takes an input, its number and a value");
  Edit edit(Edit::What::AnalogInput);
  if (words[1] == "ain") {
    if (!ParseChannel(words[2], kAnalogInputs, edit.channel)) {
      return Usage("there is no analog input '" + std::string(words[2]) + "' (1-2)");
    }
    if (!ParseInteger(words[3], edit.value) || edit.value < 0 || edit.value > 255) {
      return Usage("an analog input reads 0 to 255, not '" + std::string(words[3]) + "'");
    }
    return Apply(edit);
  }
  if (words[1] == "din") {
    edit.what = Edit::What::DigitalInput;
    if (!ParseChannel(words[2], kDigitalInputs, edit.channel)) {
      return Usage("there is no digital input '" + std::string(words[2]) + "' (1-5)");
    }
    if (words[3] != "on" && words[3] != "off") {
      return Usage("a digital input is on or off, not '" + std::string(words[3]) + "'");
    }
    edit.value = words[3] == "on" ? 1 : 0;
    return Apply(edit);
  }
  return Usage("set takes ain or din, not '" + std::string(words[1]) + "'");
}

Failure Pulse(const std::vector<std::string_view>& words) {
  if (words.size() != 2 && words.size() != 3) return Usage("pulse takes a counter and a count");
  // The initial 1 is the count used when none is given: "pulse 2" adds 1 to counter 2, "pulse 2 5"
  // adds 5.
  Edit edit(Edit::What::Pulse, 1);
  if (!ParseChannel(words[1], kCounters, edit.channel)) {
    return Usage("there is no counter '" + std::string(words[1]) + "' (1-2)");
  }
  // A count of at least 1 keeps counters from going down, and the upper limit keeps the later sum
  // far inside long long.
  if (words.size() == 3 &&
      (!ParseInteger(words[2], edit.value) || edit.value < 1 || edit.value > INT32_MAX)) {
    return Usage("a count is a whole number from 1 up, not '" + std::string(words[2]) + "'");
  }
  return Apply(edit);
}

Failure Run(const std::vector<std::string_view>& words) {
  if (words.empty()) return Usage("a command is needed");
  const std::string_view command = words[0];
  if (command == "--help" || command == "-h") {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return {0, {}};
  }
  if (command == "--version") {
    std::printf("z8055-sim %s\n", Z8055_VERSION);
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
    // Both commands are the same edit with a different value, and repeating one succeeds without
    // changing the plug state.
    return Apply(Edit(Edit::What::Plug, command == "plug" ? 1 : 0));
  }
  if (command == "reset") {
    if (words.size() != 1) return Usage("reset takes no argument");
    // Goes around Apply because UpdateBoardState will not replace a damaged or foreign file, the
    // very case in which StateFailure sends the user here.
    const StateProblem problem = ResetBoardState();
    return problem == StateProblem::None ? Failure{0, {}} : StateFailure(problem);
  }
  return Usage("unknown command '" + std::string(command) + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lasts as long as the program, so no text is copied.
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const Failure result = Run(words);
  // Failures go to stderr, which leaves stdout to the table, JSON, help or version.
  if (result.status != 0) std::fprintf(stderr, "z8055-sim: %s\n", result.message.c_str());
  return result.status;
}
