// z8055-sim: shows and drives the simulated board that our stand-in device library serves.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Service.h"
#include "simboard/BoardStore.h"
#include "simboard/SeriesFile.h"
#include "simtool/bench/Record.h"
#include "simtool/bench/ServedRecord.h"
#include "simtool/commands/BoardCommand.h"
#include "simtool/grade/Grade.h"
#include "simtool/panel/Addresses.h"
#include "simtool/panel/Serve.h"
#include "simtool/scenario/ScenarioRun.h"
#include "simtool/terminal/Show.h"
#include "simtool/terminal/Watch.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/CallLogReader.h"
#include "simtool/text/Durations.h"
#include "simtool/text/NetworkText.h"

namespace {

// Returned for words that cannot be read and for a change the board refuses; kStateError covers a
// state, log or output that cannot be used. Scripts see both as the exit status, and the help text
// below states them.
constexpr int kUsageError = 2;
constexpr int kStateError = 1;

// Ranges and defaults are written out here by hand, such as the 20 calls of log and the ports of
// serve, so a change to them in the code needs one here too. The literals join without separators:
// each line needs its own line end.
constexpr std::string_view kHelp =
    "Usage: z8055-sim COMMAND [ARGUMENTS]\n"
    "Shows and drives the simulated Z8055 board that z8055 uses through our stand-in device\n"
    "library when no real board is attached. The board keeps its state between runs.\n"
    "\n"
    "Commands:\n"
    "  show [--json]          the board's plug state, inputs, counters and outputs\n"
    "  set ain N VALUE        analog input N (1-2) to VALUE (0-255)\n"
    "  set din N on|off|1|0   digital input N (1-5) on or off\n"
    "  set counter N VALUE    counter N (1-2) to VALUE (0-2147483647)\n"
    "  pulse N [COUNT]        COUNT counts (default 1) on counter N (1-2)\n"
    "  plug, unplug           plugs the board in or pulls it out\n"
    "  clock [real | virtual [--step DURATION] | advance DURATION]\n"
    "                         board time: the wall clock, or a virtual clock that moves only\n"
    "                         when advanced and by the step at every device call\n"
    "  signal ain|din N SHAPE [OPTIONS], signal ain|din N off\n"
    "                         input N follows sine, square, triangle, sawtooth (--min,\n"
    "                         --max, --period, --phase, --duty) or noise (--mean, --spread,\n"
    "                         --seed, --every); off keeps the value it had\n"
    "  signal ain|din N file CSV [--loop] [--column NAME]\n"
    "                         input N replays a recorded series (such as record writes),\n"
    "                         up to 10000000 points from a file of up to 512 MiB; a file\n"
    "                         beginning with '$' is a VCD, --column naming a signal\n"
    "  wire aout|dout N ain|din M [--gain G] [--offset O] [--lag DURATION]\n"
    "       [--delay DURATION]\n"
    "                         input M follows offset + gain * output N, after the delay and\n"
    "                         as a first-order system with the lag as time constant\n"
    "  unwire ain|din M       input M keeps the value it has\n"
    "  fault stuck din|dout N 0|1, fault open ain N [--floating [--seed S]],\n"
    "  fault drift ain N --per-hour X, fault noise ain N --amplitude A [--seed S],\n"
    "  fault miss counter N --every K, fault unplug --for DURATION,\n"
    "  fault slow --per-call DURATION, each with [--for DURATION]\n"
    "                         a sick board on purpose, from now for the duration or for good:\n"
    "                         a channel stuck (over any source; the host's writes to a stuck\n"
    "                         output are logged not applied, with why), a loose wire (255, or\n"
    "                         seeded noise), a drifting offset, added noise, every K-th edge\n"
    "                         not counted, the board gone until it comes back, each call\n"
    "                         taking longer (at most 1 s on the wall clock); at most 16\n"
    "                         faults, one per kind and channel\n"
    "  fault clear [KIND [WORD N]...]\n"
    "                         takes off all faults, or those of the kind (on the channels)\n"
    "  run SCENARIO [--junit FILE] [--html FILE] [--timeout DURATION] [--brief]\n"
    "      [-- COMMAND [ARGUMENTS]]\n"
    "                         plays a scenario (YAML) on a fresh board of its own with a host\n"
    "                         program running against it; exit 0 when every expectation held\n"
    "                         and every fault fired, 1 when not, 2 for a bad scenario; --brief\n"
    "                         names steps and faults by number and leaves out what they are;\n"
    "                         --html writes the run as one self-contained page: channels over\n"
    "                         board time, expectations marked, calls, faults\n"
    "  grade SCENARIO... --hosts DIR --command TEMPLATE [--jobs N] [--out DIR]\n"
    "        [--timeout DURATION] [--brief]\n"
    "                         every host program in DIR (its files and folders, hidden ones\n"
    "                         skipped) against every scenario, a run each, N at a time\n"
    "                         (default: one per core); TEMPLATE is split into words at spaces,\n"
    "                         with no shell, and {} becomes the host's path, one argument\n"
    "                         whatever its name holds (such as 'python3 {}'); a table of\n"
    "                         results, and scores, JUnit files and failures' reports and\n"
    "                         pages in the --out folder (default grade-results, empty or\n"
    "                         missing); exit 0\n"
    "                         when all passed, 1 when one did not, 2 for a bad command or\n"
    "                         scenario (then nothing runs)\n"
    "  record FILE [--every DURATION] [--for DURATION] [--format csv|vcd]\n"
    "         [--board tcp://HOST:PORT]\n"
    "                         the inputs and outputs as CSV against board time, every 100 ms\n"
    "                         (--every) until interrupted or for the duration; - for FILE\n"
    "                         writes them on the standard output; vcd: a value change dump\n"
    "                         of every channel, counters too, for waveform viewers; --board\n"
    "                         polls the board of that z8055-server instead, against the wall\n"
    "                         clock: its outputs stay empty and a last column, poll, says ok\n"
    "                         or why not\n"
    "  reset [--force]        back to a fresh board; replaces only a board state (of any\n"
    "                         version, damaged or not), or any regular file with --force\n"
    "  watch [--json]         the board, redrawn at every change, with the last calls; one\n"
    "                         line per change (--json: one document) when not a terminal\n"
    "  serve [--port N] [--listen ADDRESS] [--open] [--url-file FILE]\n"
    "                         the board's live panel in the browser, and its HTTP interface,\n"
    "                         on http://127.0.0.1:8055/ (--port 0: any free port), for you\n"
    "                         alone: the URL, printed first, holds the key; Ctrl-C ends\n"
    "                         (--url-file: the URL goes to FILE, readable by you only)\n"
    "  log [-n N] [--json] [--follow]\n"
    "                         the last N calls (default 20) the board answered, as text or\n"
    "                         JSON Lines; --follow then prints new calls until interrupted\n"
    "  --help, --version      this text; the version of z8055-sim (and of z8055 with it)\n"
    "\n"
    "The state lives in $Z8055_SIM_STATE if set, else in z8055-board under $XDG_STATE_HOME\n"
    "(default ~/.local/state) on Linux and %LOCALAPPDATA% on Windows, beside its lock file\n"
    "<state>.lock and its log of calls <state>.log.\n"
    "With Z8055_BOARD set (tcp://HOST:PORT), z8055 and the library's hosts use the board of\n"
    "that z8055-server instead: show and watch (and the panel) tell which server and whether\n"
    "it answers; show fails with status 1 while it does not.\n"
    "Exit status: 0 done, 1 the state cannot be used or the output cannot be written, 2 a\n"
    "bad command or value; nothing is changed on an error.\n";

// What each command hands back to main: the exit status, and a text for standard error when it is
// not empty. Status 0 with an empty message is success, and it is also what lets main write
// g_output.
struct Failure {
  int status;
  std::string message;
};

// More runs at a time than any machine has cores for, far below what a system's processes allow.
constexpr long long kMostJobs = 1024;

// How often log --follow looks for new calls.
constexpr int kFollowMilliseconds = 50;

Failure StateFailure(const StateStatus& status) {
  return {kStateError, DescribeStateProblem(status)};
}

// What a command prints on standard output; written out, and checked, at the end.
std::string g_output;

// Declared ahead for the commands that must write before they return: main writes g_output on
// status 0 alone, so output that goes with a failure, or comes bit by bit, is written by the
// command.
Failure WriteOutput();

// With Z8055_BOARD set, the programs' calls go to that server: show tells of it instead of the
// simulated board here, and fails while it does not answer.
Failure ShowNetworkBoard(const std::string& address, bool json) {
  const ServerProbe probe = ProbeServer(address);
  // The report is made whether or not the server answers. An answering server leaves it for main
  // to write; otherwise it is written below, before the failure is returned.
  g_output = json ? NetworkDocument(address, probe) : NetworkText(address, probe);
  if (probe.verdict == ServerVerdict::Answers) return {0, {}};
  if (Failure written = WriteOutput(); written.status != 0) return written;
  g_output.clear();
  return {kStateError, NetworkProblem(address, probe)};
}

Failure Show(bool json) {
  // Asked first, so that with a server set the simulated board's state is neither read nor able to
  // make show fail.
  if (const auto address = NetworkBoardAddress()) return ShowNetworkBoard(*address, json);
  BoardState state;
  CallLogStatus log;
  const StateStatus status = ReadBoardState(state, &log);
  if (!status.ok()) return StateFailure(status);
  // Where a person looks at the board, every byte of its series is checked: a device call
  // checks only what it reads.
  if (const StateStatus series = VerifyBoardSeries(StatePathText().c_str(), state); !series.ok()) {
    return StateFailure(series);
  }
  g_output = json ? StateDocument(state, log) : ShowText(state, log);
  return {0, {}};
}

// For words that cannot be understood: the hint at the help goes on a second line below the
// message.
Failure Usage(const std::string& message) {
  return {kUsageError, message + "\nTry 'z8055-sim --help'."};
}

// A command that changes the board: read whole, then applied, or refused with nothing changed.
Failure ChangeBoard(const std::vector<std::string_view>& words) {
  BoardCommand command;
  // There are three ways to fail: words that do not make a command give status 2 with the hint at
  // the help, a state that cannot be used gives 1, and a command the board refuses gives 2 with
  // the refusal alone.
  if (const std::string problem = ReadBoardCommand(words, command); !problem.empty()) {
    return Usage(problem + std::string(kNothingChanged));
  }
  const ChangeOutcome outcome = ApplyBoardCommand(command);
  if (!outcome.status.ok()) return StateFailure(outcome.status);
  if (!outcome.refusal.empty()) return {kUsageError, outcome.refusal};
  return {0, {}};
}

// `clock` alone shows the clock; with words, it changes it.
Failure ShowClock() {
  BoardState state;
  const StateStatus status = ReadBoardState(state);
  if (!status.ok()) return StateFailure(status);
  g_output = "clock " + ClockText(state.clock) + "\n";
  return {0, {}};
}

Failure Reset(const std::vector<std::string_view>& words) {
  const bool force = words.size() == 2 && words[1] == "--force";
  // Checked before anything is touched: `reset --forse` is refused and does not count as a plain
  // reset.
  if (words.size() != 1 && !force) return Usage("reset takes only --force");
  const StateStatus status = ResetBoardState(force);
  return status.ok() ? Failure{0, {}} : StateFailure(status);
}

// A logged call as a line of the log command's output.
std::string CallLine(const LoggedCall& call, bool json) {
  return json ? CallDocument(call) + "\n" : CallText(call);
}

// Lists the last calls and, with --follow, goes on with new ones. The options may come in any
// order, and of several -n the last counts.
Failure Log(const std::vector<std::string_view>& words) {
  long long count = 20;
  bool json = false;
  bool follow = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--json") {
      json = true;
    } else if (words[i] == "--follow") {
      // With --follow the check for a log that does not record, made further down for a plain
      // listing, is not reached.
      follow = true;
    } else if (words[i] == "-n" && i + 1 < words.size()) {
      // The index moves on to the value here, so the message below quotes the value and not "-n".
      // A "-n" with no word after it falls to the last branch and is refused.
      if (!ParseInteger(words[++i], count) || count < 0) {
        return Usage("a number of calls is a whole number from 0 up, not '" +
                     std::string(words[i]) + "'");
      }
    } else {
      return Usage("log takes -n N, --json and --follow, not '" + std::string(words[i]) + "'");
    }
  }
  const CallLogFiles files = FindCallLogFiles();
  // Empty names mean that the state has no place; this builds the status for it by hand, so that
  // the user reads the same text as from the other commands.
  if (files.current.empty()) return StateFailure({StateProblem::NoLocation, platform::kNoError});
  std::vector<LoggedCall> calls;
  std::size_t read = 0;
  // `read` gets the offset reached in the current file, for the tail below. A count of 0 lists no
  // calls, which with --follow leaves just the new ones.
  if (!ReadLastCalls(files, static_cast<std::size_t>(count), calls, &read)) {
    return {kStateError, "the log of calls in " + files.current +
                             " is not a log of the board's; it is left as it is"};
  }
  for (const LoggedCall& call : calls) g_output += CallLine(call, json);
  if (!follow) {
    // Calls made while the log did not record are missing from it: say so, rather than let
    // the list pass for complete.
    BoardState state;
    CallLogStatus log;
    // The calls are still listed, so they are written here before the failure with its reason is
    // returned. If the state itself cannot be read, the listing stands and log succeeds.
    if (ReadBoardState(state, &log).ok() && !log.recording()) {
      if (Failure written = WriteOutput(); written.status != 0) return written;
      return {kStateError, DescribeLogStatus(log)};
    }
    return {0, {}};
  }
  platform::PrepareStopRequests();
  // Starting at the offset of the listing, and not at the file's present size, picks up calls
  // logged between the two reads.
  CallLogTail tail(files.current, read);
  // The first pass writes the listing at once. Calls gathered in the last pass are still in
  // g_output when the stop request comes, and main writes them after the return.
  do {
    if (Failure written = WriteOutput(); written.status != 0) return written;
    g_output.clear();
    for (const LoggedCall& call : tail.NewCalls()) g_output += CallLine(call, json);
  } while (!platform::WaitForStopRequest(kFollowMilliseconds));
  return {0, {}};
}

Failure Watch(const std::vector<std::string_view>& words) {
  const bool json = words.size() == 2 && words[1] == "--json";
  if (words.size() > 2 || (words.size() == 2 && !json)) return Usage("watch takes only --json");
  Failure result{0, {}};
  // WatchBoard ends its loop when this answers false, and `result` carries the reason of the
  // latest write out of the lambda. Clearing g_output matters, since main would otherwise write
  // the last screen again on success.
  WatchBoard(json, [&result](const std::string& text) {
    g_output = text;
    result = WriteOutput();
    g_output.clear();
    return result.status == 0;
  });
  return result;
}

// Reads the options, then stays in ServePanel until the panel stops. Nothing is served before all
// words have been accepted; an option given twice takes its last value.
Failure Serve(const std::vector<std::string_view>& words) {
  ServeOptions options;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view option = words[i];
    if (option == "--open") {
      options.open = true;
      continue;
    }
    // An option that needs a value but is the last word is refused here too, so the step to the
    // next word below stays within the list.
    if ((option != "--port" && option != "--listen" && option != "--url-file") ||
        i + 1 == words.size()) {
      return Usage("serve takes --port N, --listen ADDRESS, --open and --url-file FILE, not '" +
                   std::string(option) + "'");
    }
    const std::string value(words[++i]);
    long long port = 0;
    if (option == "--url-file") {
      if (value.empty()) return Usage("--url-file takes a file's path, not ''");
      options.urlFile = value;
    } else if (option == "--listen") {
      // IsIpAddress takes addresses and no names, so this one name is translated before the check.
      if (value == "localhost") {
        options.address = "127.0.0.1";
        continue;
      }
      if (!IsIpAddress(value)) {
        return Usage("--listen takes localhost or an IP address such as 0.0.0.0 or ::1, not '" +
                     value + "'");
      }
      // Kept as typed, without brackets, as ServeOptions wants it.
      options.address = value;
    } else if (!ParseInteger(value, port) || port < 0 || port > 65535) {
      // --port is the one option left at this point. The range check comes before the cast to int,
      // so 65536 or -1 is refused and not cut to another number.
      return Usage("a port is a number from 0 (any free port) to 65535, not '" + value + "'");
    } else {
      options.port = static_cast<int>(port);
    }
  }
  const std::string problem = ServePanel(options);
  return problem.empty() ? Failure{0, {}} : Failure{kStateError, problem};
}

// Splits the words at "--": the scenario and the options stand before it, the host program and its
// arguments after it. RunScenario gets standard output directly, so g_output stays empty and main
// has nothing more to write.
Failure RunScenarioCommand(const std::vector<std::string_view>& words) {
  RunOptions options;
  std::size_t i = 1;
  for (; i < words.size() && words[i] != "--"; ++i) {
    const std::string_view word = words[i];
    // Without a word after it, such an option falls through to the last branch, where its dash
    // keeps it from being taken for the scenario.
    if ((word == "--junit" || word == "--html" || word == "--timeout") && i + 1 < words.size()) {
      const std::string_view value = words[++i];
      if (word == "--junit" || word == "--html") {
        (word == "--junit" ? options.junit : options.html) = value;
        continue;
      }
      std::int64_t timeout = 0;
      // A duration that reads well but is 0 leaves `problem` empty, so it needs a message of its
      // own.
      if (std::string problem = ReadDuration(value, timeout); !problem.empty() || timeout == 0) {
        return Usage(problem.empty() ? "--timeout takes a duration above 0" : problem);
      }
      options.timeout = timeout;
    } else if (word == "--brief") {
      options.brief = true;
    } else if (options.scenario.empty() && !word.starts_with("-")) {
      // The first word without a dash is the scenario; a second one finds the name filled and is
      // refused.
      options.scenario = word;
    } else {
      return Usage(
          "run takes a scenario, --junit FILE, --html FILE, --timeout DURATION, --brief and -- "
          "COMMAND, not '" +
          std::string(word) + "'");
    }
  }
  if (options.scenario.empty()) return Usage("run takes a scenario");
  // The loop above stopped at "--", and the first increment steps over it. Without a "--" the
  // index is already at the end, so the host stays empty.
  for (++i; i < words.size(); ++i) options.host.emplace_back(words[i]);
  std::string problem;
  // The status is passed on as it is, since run has its own meanings for 0, 1 and 2, which the
  // help text gives.
  const int status = RunScenario(options, stdout, problem);
  return {status, problem};
}

// Collects scenarios and options in any order and hands them to Grade together with the name this
// program was started by. Like run, it writes to standard output by itself and its status is
// passed on unchanged.
Failure GradeCommand(std::string_view program, const std::vector<std::string_view>& words) {
  GradeOptions options;
  options.program = program;
  // These note that an option was given, whatever its value, so an empty --hosts or --command
  // passes the check at the end and is left to Grade.
  bool hosts = false;
  bool command = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--brief") {
      options.brief = true;
      continue;
    }
    if (!word.starts_with("-")) {
      options.scenarios.emplace_back(word);
      continue;
    }
    // The options that take a value. One added here also needs a branch of its own below, because
    // the last branch takes whatever is left for --timeout.
    constexpr std::string_view kValued[] = {"--hosts", "--command", "--jobs", "--out", "--timeout"};
    if (std::find(std::begin(kValued), std::end(kValued), word) == std::end(kValued) ||
        i + 1 == words.size()) {
      return Usage(
          "grade takes scenarios, --hosts DIR, --command TEMPLATE, --jobs N, --out DIR, "
          "--timeout DURATION and --brief, not '" +
          std::string(word) + "'");
    }
    const std::string value(words[++i]);
    if (word == "--hosts") {
      options.hosts = value;
      hosts = true;
    } else if (word == "--command") {
      options.command = value;
      command = true;
    } else if (word == "--out") {
      if (value.empty()) return Usage("--out takes a folder, not ''");
      options.out = value;
    } else if (word == "--jobs") {
      long long jobs = 0;
      // The upper limit also makes the cast to int below lossless.
      if (!ParseInteger(value, jobs) || jobs < 1 || jobs > kMostJobs) {
        return Usage("--jobs takes a number from 1 to " + std::to_string(kMostJobs) + ", not '" +
                     value + "'");
      }
      options.jobs = static_cast<int>(jobs);
    } else {
      // The duration is read here just to refuse a bad one or 0 before anything runs; what the
      // options keep is the text, unlike in run, which keeps the number.
      std::int64_t timeout = 0;
      if (std::string problem = ReadDuration(value, timeout); !problem.empty() || timeout == 0) {
        return Usage(problem.empty() ? "--timeout takes a duration above 0" : problem);
      }
      options.timeout = value;
    }
  }
  // Can be checked only after the loop, as the words may come in any order.
  if (options.scenarios.empty() || !hosts || !command) {
    return Usage("grade takes at least one scenario, --hosts DIR and --command TEMPLATE");
  }
  std::string problem;
  const int status = Grade(options, stdout, problem);
  return {status, problem};
}

// The formats of a record by their names on the command line.
constexpr std::array<std::pair<std::string_view, RecordFormat>, 2> kRecordFormats{
    {{"csv", RecordFormat::Csv}, {"vcd", RecordFormat::Vcd}}};

// The file comes first and the options follow in pairs. Everything is checked before the file is
// opened, so a bad option does not empty an existing file.
Failure Record(const std::vector<std::string_view>& words) {
  // A single "-" means standard output, while any other word with a dash in front is taken for an
  // option given too early.
  if (words.size() < 2 || (words[1].starts_with("-") && words[1] != "-")) {
    return Usage("record takes a file (- for the standard output)");
  }
  RecordOptions options;
  std::optional<ServerAddress> served;
  // Each option here takes a value, so the loop goes in steps of two; an option without one would
  // need a different step.
  for (std::size_t i = 2; i < words.size(); i += 2) {
    const std::string_view option = words[i];
    if (option == "--format" && i + 1 < words.size()) {
      // Looks the value up in kRecordFormats, so a new format needs an entry there, and its name
      // in the message below and in the help.
      const auto found =
          std::find_if(kRecordFormats.begin(), kRecordFormats.end(),
                       [&](const auto& format) { return format.first == words[i + 1]; });
      if (found == kRecordFormats.end()) {
        return Usage("record takes --format csv or --format vcd, not '" +
                     std::string(words[i + 1]) + "'");
      }
      options.format = found->second;
      continue;
    }
    if ((option != "--every" && option != "--for" && option != "--board") ||
        i + 1 == words.size()) {
      return Usage(
          "record takes --every DURATION, --for DURATION, --format csv|vcd and --board "
          "tcp://HOST:PORT, not '" +
          std::string(option) + "'");
    }
    if (option == "--board") {
      AddressReading reading = ReadServerAddress(words[i + 1], "--board ");
      if (!reading.address) return Usage(reading.why);
      served = std::move(reading.address);
      continue;
    }
    std::int64_t duration = 0;
    std::string problem = ReadDuration(words[i + 1], duration);
    // A period of 0 is refused, but --for 0 is accepted as a duration.
    if (problem.empty() && option == "--every" && duration == 0) {
      problem = "--every takes a duration above 0";
    }
    // After this the duration goes to its option. The emplace runs for --for alone, so `lasting`
    // stays empty without it, which means recording until interrupted.
    if (!problem.empty()) return Usage(problem);
    (option == "--every" ? options.every : options.lasting.emplace()) = duration;
  }
  // Checked after the loop because --board may come before or after --every; the same period is
  // allowed for the simulated board.
  if (served && options.every < kShortestPollPeriod) {
    return Usage("--every takes at least " + DurationText(kShortestPollPeriod) +
                 " with --board: a served board is polled at most a thousand times a second");
  }
  const std::string path(words[1]);
  // Binary mode keeps the line ends as they are written, also on Windows, where text mode would
  // change them. An existing file is emptied.
  std::FILE* out = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (out == nullptr) return {kStateError, "cannot write " + path + ": " + std::strerror(errno)};
  std::string problem =
      served ? RecordServedBoard(out, *served, options) : RecordBoard(out, options);
  // The order of the tests matters: the file is closed even when the recording failed, and an
  // earlier problem is kept over the one from closing. Closing writes what is still buffered, so a
  // full disk may show only here. Standard output stays open for main.
  if (out != stdout && std::fclose(out) != 0 && problem.empty()) {
    problem = "cannot write " + path + ": " + std::strerror(errno);
  }
  return problem.empty() ? Failure{0, {}} : Failure{kStateError, problem};
}

// Needs at least one word, which main makes sure of. Compares the first word and passes all of
// them on, so the commands read their own arguments from index 1.
Failure Dispatch(std::string_view program, const std::vector<std::string_view>& words) {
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
  // Must come before the test for board commands: `clock` with further words changes the clock,
  // and alone it just shows it.
  if (command == "clock" && words.size() == 1) return ShowClock();
  if (IsBoardCommand(command)) return ChangeBoard(words);
  if (command == "reset") return Reset(words);
  if (command == "run") return RunScenarioCommand(words);
  if (command == "grade") return GradeCommand(program, words);
  if (command == "record") return Record(words);
  if (command == "log") return Log(words);
  if (command == "watch") return Watch(words);
  if (command == "serve") return Serve(words);
  return Usage("unknown command '" + std::string(command) + "'");
}

// Writes what the command printed; an output that could not be written in full (a full disk,
// a closed standard output) is a failure of the command.
Failure WriteOutput() {
  // Commands that wrote their own output, or have none, end here without touching standard output.
  if (g_output.empty()) return {0, {}};
  // Cleared so that an error left by an earlier call is not given as the reason.
  errno = 0;
  const bool written = std::fwrite(g_output.data(), 1, g_output.size(), stdout) == g_output.size();
  // The flush comes first in the test, so it happens even after a short write. It is needed
  // because fwrite may just fill a buffer, and a full disk then shows at the flush.
  if (std::fflush(stdout) == 0 && written) return {0, {}};
  // A failing call may leave errno at 0, which would read as success; an input/output error is
  // told then.
  const int error = errno != 0 ? errno : EIO;
  return {kStateError, "cannot write the output: " + std::string(std::strerror(error))};
}

}  // namespace

int main(int argc, char** argv) {
  Failure result{0, {}};
  try {
    // The views point into argv, which lasts as long as the program, so commands may keep them.
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    result = words.empty() ? Usage("a command is needed") : Dispatch(argv[0], words);
    // Output is written after success alone, so a command that fails halfway leaves nothing of
    // g_output behind unless it wrote it itself. A failed write replaces the success, and the exit
    // status tells of it.
    if (result.status == 0) result = WriteOutput();
  } catch (const std::exception& error) {  // out of memory, or a JSON text that cannot be made
    result = {kStateError, error.what()};
  }
  // Messages go to standard error, which keeps them out of JSON or CSV sent down a pipe.
  if (!result.message.empty()) std::fprintf(stderr, "z8055-sim: %s\n", result.message.c_str());
  return result.status;
}
