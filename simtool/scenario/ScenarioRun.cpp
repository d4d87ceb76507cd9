#include "simtool/scenario/ScenarioRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Process.h"
#include "platform/Service.h"
#include "simboard/BoardStore.h"
#include "simboard/Settling.h"
#include "simtool/commands/BoardCommand.h"
#include "simtool/scenario/JUnit.h"
#include "simtool/scenario/Scenario.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/CallLogReader.h"

namespace {

using WallClock = std::chrono::steady_clock;

// How many looks a hold or a bound gets, at most.
constexpr std::int64_t kLooksPerInterval = 1000;
// The calls the report ends with.
constexpr std::size_t kLastCalls = 10;

std::string Seconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
  return text;
}

// A command of the scenario's own: what is wrong, or an empty text.
std::string ApplyScenarioCommand(const BoardCommand& command) {
  const ChangeOutcome outcome = ApplyBoardCommand(command);
  if (!outcome.status.ok()) return DescribeStateProblem(outcome.status);
  return outcome.refusal;
}

// The first channel that is not as expected, or nothing.
std::optional<std::string> Mismatch(const Step& step, const BoardState& state) {
  for (const ChannelExpectation& expected : step.values) {
    const std::int64_t value = ChannelValue(state, expected.channel.kind, expected.channel.index);
    if (value < expected.lowest || value > expected.highest) {
      return ChannelName(expected.channel) + " = " + std::to_string(value);
    }
  }
  return std::nullopt;
}

struct Outcome {
  bool passed = true;
  std::string seen;  // what was seen, for people
};

// The board with its host program: time moves by the host's steps, by the scenario's pace,
// or by the run itself.
class RunBoard {
 public:
  RunBoard(const Scenario& scenario, std::int64_t timeout, platform::Child* host,
           std::int64_t start)
      : scenario_(scenario),
        host_(host),
        deadline_(WallClock::now() + std::chrono::microseconds(timeout)),
        time_(start) {}

  // The board now; false when it cannot be read.
  bool Look(BoardState& state) {
    const StateStatus status = ReadBoardState(state);
    if (!status.ok()) problem_ = DescribeStateProblem(status);
    return status.ok();
  }

  // Lets board time run from where the run is to `until`, looking at the board at once and
  // every `lookEvery` on the way: `look` answers true to stop there. False when time can go
  // no further (`problem` says why).
  template <typename Looker>
  bool RunUntil(std::int64_t until, std::int64_t lookEvery, Looker look) {
    for (std::int64_t at = time_;; at = std::min(until, at + lookEvery)) {
      BoardState state;
      if (!Reach(at, state)) return false;
      if (look(state, time_) || time_ >= until) return true;
    }
  }

  // Brings the board to board time `at` and answers it as it is then. While the host program's
  // steps move a virtual clock, the clock is held at `at`, and the board is seen as it is at
  // `at` once the host's next step would pass it; a scenario's pace moves the clock too; with
  // no host (any more), the run moves it itself. The wall clock is waited for. False when the
  // timeout passed or the board cannot be read.
  bool Reach(std::int64_t at, BoardState& state) {
    if (!Look(state)) return false;
    if (state.clock.isVirtual && state.clock.step > 0 && HostRunning() && !Hold(at)) return false;
    auto nextPace = WallClock::now();
    while (true) {
      if (!Look(state)) return false;
      const std::int64_t now = BoardTime(state);
      if (now >= at) break;
      if (WallClock::now() >= deadline_) {
        problem_ = "the run passed its timeout at board time " + Seconds(now) +
                   (HostRunning() ? ": the host program hangs" : "");
        timedOut_ = true;
        return false;
      }
      if (!state.clock.isVirtual) {
        std::this_thread::sleep_for(
            std::min<std::chrono::microseconds>(std::chrono::microseconds(at - now), kWallLook));
        continue;
      }
      const bool host = HostRunning();
      if (host && state.clock.step > 0) {
        // The host's next step would pass `at`: until then the board only follows its
        // signals and wires, which it does from board time alone.
        if (now + state.clock.step > at) {
          SettleBoard(state, at);
          time_ = at;
          return true;
        }
        std::this_thread::sleep_for(kHeldLook);
        continue;
      }
      if (host && scenario_.paceAdvance > 0) {
        if (WallClock::now() >= nextPace) {
          if (!Advance(std::min(at - now, scenario_.paceAdvance))) return false;
          nextPace = WallClock::now() + std::chrono::microseconds(scenario_.paceEvery);
        }
        std::this_thread::sleep_for(kHeldLook);
        continue;
      }
      if (!Advance(at - now)) return false;
    }
    // A host that waited out the hold's bound may have taken the clock past `at`.
    time_ = std::max(at, BoardTime(state));
    return true;
  }

  bool HostRunning() {
    if (host_ == nullptr || !host_->running) return false;
    const platform::ChildStatus status = platform::PollChild(*host_);
    if (status.end != platform::ChildEnd::Running) hostEnd_ = status;
    return status.end == platform::ChildEnd::Running;
  }

  // The board time the run has reached.
  std::int64_t time() const { return time_; }
  const std::string& problem() const { return problem_; }
  bool timedOut() const { return timedOut_; }
  const std::optional<platform::ChildStatus>& hostEnd() const { return hostEnd_; }

 private:
  // How often the run looks at a board whose time others move.
  static constexpr std::chrono::microseconds kHeldLook{200};
  static constexpr std::chrono::microseconds kWallLook{2000};

  // Moves a virtual clock that nothing else moves. Not a person's change: the log of calls
  // does not note it.
  bool Advance(std::int64_t microseconds) {
    const ChangeOutcome outcome = ApplyClockChange({ClockChange::Advance, microseconds});
    problem_ = outcome.status.ok() ? outcome.refusal : DescribeStateProblem(outcome.status);
    return problem_.empty();
  }

  // Holds the virtual clock at `at`: the host's calls that would pass it wait.
  bool Hold(std::int64_t at) {
    const StateStatus status = UpdateBoardState(
        [](BoardState& state, void* context) {
          state.clock.hold = *static_cast<std::int64_t*>(context);
          return true;
        },
        &at, true);
    if (!status.ok()) problem_ = DescribeStateProblem(status);
    return status.ok();
  }

  const Scenario& scenario_;
  platform::Child* host_;
  WallClock::time_point deadline_;
  std::int64_t time_;
  std::string problem_;
  bool timedOut_ = false;
  std::optional<platform::ChildStatus> hostEnd_;
};

bool CallMade(const Step& step, std::string& seen) {
  std::vector<LoggedCall> calls;
  if (!ReadLastCalls(FindCallLogFiles(), SIZE_MAX, calls)) {
    seen = "the log of calls cannot be read";
    return false;
  }
  std::size_t count = 0;
  for (const LoggedCall& call : calls) {
    const std::string summary = CallSummary(call);
    if (summary == step.call || summary.starts_with(step.call + " ")) ++count;
  }
  seen = count == 0 ? "no such call" : std::to_string(count) + (count == 1 ? " call" : " calls");
  return (count > 0) == step.made;
}

Outcome Expect(const Step& step, RunBoard& run) {
  if (!step.call.empty()) {
    Outcome outcome;
    outcome.passed = CallMade(step, outcome.seen);
    return outcome;
  }
  if (step.when == Step::Now) {
    BoardState state;
    if (!run.Reach(run.time(), state)) return {false, run.problem()};
    const std::optional<std::string> mismatch = Mismatch(step, state);
    return {!mismatch, mismatch ? "seen " + *mismatch : "seen"};
  }
  BoardState state;
  if (!run.Look(state)) return {false, run.problem()};
  // Between two steps of a host's clock only signals and wires move: a look a step is enough.
  const std::int64_t until = run.time() + step.duration;
  const std::int64_t lookEvery =
      std::max({step.duration / kLooksPerInterval, std::int64_t{1000}, state.clock.step});
  std::optional<std::string> mismatch;
  std::int64_t at = run.time();
  const bool within = step.when == Step::Within;
  const bool ran = run.RunUntil(until, lookEvery, [&](const BoardState& seen, std::int64_t now) {
    mismatch = Mismatch(step, seen);
    at = now;
    return within ? !mismatch : mismatch.has_value();
  });
  if (!ran) return {false, run.problem()};
  if (within) {
    return mismatch ? Outcome{false, "not reached: " + *mismatch + " at " + Seconds(at)}
                    : Outcome{true, "reached at " + Seconds(at)};
  }
  return mismatch ? Outcome{false, "seen " + *mismatch + " at " + Seconds(at)}
                  : Outcome{true, "held until " + Seconds(at)};
}

// A folder of the user's alone, for the run's board.
std::string MakeBoardFolder(std::string& problem) {
  unsigned char random[8];
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error || !platform::RandomBytes(random, sizeof random)) {
    problem = "no temporary folder for the run's board";
    return {};
  }
  std::string name = "z8055-run-";
  for (const unsigned char byte : random) {
    name += "0123456789abcdef"[byte >> 4];
    name += "0123456789abcdef"[byte & 15];
  }
  const std::filesystem::path folder = base / name;
  if (!std::filesystem::create_directory(folder, error) || error) {
    problem = "cannot make " + folder.string() + ": " + error.message();
    return {};
  }
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  return folder.string();
}

}  // namespace

int RunScenario(const RunOptions& options, std::string& report, std::string& problem) {
  std::ifstream file(options.scenario, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) {
    problem = "cannot read " + options.scenario;
    return kScenarioBad;
  }
  Scenario scenario;
  if (const std::string bad = ReadScenario(text.str(), scenario); !bad.empty()) {
    problem = options.scenario + ": " + bad;
    return kScenarioBad;
  }
  if (!options.host.empty()) scenario.host = options.host;
  if (options.timeout) scenario.timeout = *options.timeout;

  const std::string folder = MakeBoardFolder(problem);
  if (folder.empty()) return kScenarioFailed;
  const std::string state = (std::filesystem::path(folder) / "board").string();
  platform::SetEnvironment("Z8055_SIM_STATE", state.c_str());
  const auto removeBoard = [&folder] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };

  // The setup, and a check that board time can move for every step that needs it, before any
  // host program starts.
  for (const auto& [place, command] : scenario.setup) {
    if (const std::string refused = ApplyScenarioCommand(command); !refused.empty()) {
      problem = options.scenario + ": " + PlaceText(place) + ": " + refused;
      removeBoard();
      return kScenarioBad;
    }
  }
  BoardState board;
  if (const StateStatus status = ReadBoardState(board); !status.ok()) {
    problem = DescribeStateProblem(status);
    removeBoard();
    return kScenarioFailed;
  }
  const bool stillTime = board.clock.isVirtual && board.clock.step == 0 &&
                         scenario.paceAdvance == 0 && !scenario.host.empty();
  for (const Step& step : scenario.steps) {
    const bool needsTime =
        step.kind == Step::Wait || (step.kind == Step::Expect && step.when != Step::Now);
    if (stillTime && needsTime) {
      problem = options.scenario + ": " + PlaceText(step.place) +
                ": board time cannot move: the clock is virtual with no step, and no pace is set";
      removeBoard();
      return kScenarioBad;
    }
  }

  const auto started = WallClock::now();
  report =
      "Scenario " + options.scenario + (scenario.name.empty() ? "" : ": " + scenario.name) + "\n";
  report += "  board: a fresh one, clock " + ClockText(board.clock) + "\n";
  platform::Child host;
  bool hostStarted = false;
  std::vector<JUnitCase> cases;
  bool passed = true;
  if (!scenario.host.empty()) {
    std::string command;
    for (const std::string& word : scenario.host)
      command.append(command.empty() ? "" : " ").append(word);
    if (const std::string failed = platform::StartChild(scenario.host, {}, host); !failed.empty()) {
      report += "  host:  " + command + " could not start: " + failed + "\n";
      cases.push_back({"host program " + command, false, "could not start: " + failed});
      passed = false;
    } else {
      hostStarted = true;
      report += "  host:  " + command + "\n";
    }
  }
  RunBoard run(scenario, scenario.timeout, hostStarted ? &host : nullptr, BoardTime(board));
  // A step that fails is reported and the next ones still run, unless the run cannot go on.
  for (const Step& step : scenario.steps) {
    const std::string where = "line " + std::to_string(step.place.line);
    Outcome outcome;
    if (step.kind == Step::Command) {
      outcome.seen = ApplyScenarioCommand(step.command);
      outcome.passed = outcome.seen.empty();
    } else if (step.kind == Step::Wait) {
      outcome.passed = run.RunUntil(run.time() + step.duration, step.duration,
                                    [](const BoardState&, std::int64_t) { return false; });
      if (!outcome.passed) outcome.seen = run.problem();
    } else {
      outcome = Expect(step, run);
    }
    const std::string at = Seconds(run.time());
    char head[64];
    std::snprintf(head, sizeof head, "  %-4s %12s  %-8s ", outcome.passed ? "ok" : "FAIL",
                  at.c_str(), where.c_str());
    report += head + StepText(step) + (outcome.seen.empty() ? "" : ": " + outcome.seen) + "\n";
    if (step.kind == Step::Expect || !outcome.passed) {
      cases.push_back({where + ": " + StepText(step), outcome.passed,
                       "expected " + StepText(step) + " at " + at + "; " + outcome.seen});
    }
    if (!outcome.passed) {
      passed = false;
      if (step.kind != Step::Expect || run.timedOut() || !run.problem().empty()) break;
    }
  }

  // How the host program ended, or that the run stopped it.
  if (hostStarted) {
    std::string end;
    bool died = false;
    if (run.HostRunning()) {
      platform::StopChild(host);
      end = run.timedOut() ? "hung: stopped at the timeout" : "still running at the end: stopped";
      died = run.timedOut();
    } else if (const auto& status = run.hostEnd()) {
      died = status->end == platform::ChildEnd::Killed || status->code != 0;
      end = status->end == platform::ChildEnd::Killed
                ? "died of signal " + std::to_string(status->code)
                : "exited with status " + std::to_string(status->code);
      platform::StopChild(host);
    }
    report += "  host program " + end + "\n";
    if (died) {
      cases.push_back({"host program", false, "the host program " + end});
      passed = false;
    }
  }
  std::vector<LoggedCall> calls;
  if (ReadLastCalls(FindCallLogFiles(), kLastCalls, calls) && !calls.empty()) {
    report += "  last calls:\n";
    for (const LoggedCall& call : calls) report += "    " + CallText(call);
  }
  std::size_t failures = 0;
  for (const JUnitCase& c : cases) failures += c.passed ? 0 : 1;
  report += passed ? "PASSED: every expectation held (" + std::to_string(cases.size()) + ")\n"
                   : "FAILED: " + std::to_string(failures) + " of " + std::to_string(cases.size()) +
                         " failed\n";
  removeBoard();

  if (!options.junit.empty()) {
    const double seconds = std::chrono::duration<double>(WallClock::now() - started).count();
    std::ofstream out(options.junit, std::ios::binary | std::ios::trunc);
    out << JUnit(scenario.name.empty() ? options.scenario : scenario.name, cases, seconds);
    out.close();
    if (!out) {
      problem = "cannot write the JUnit report " + options.junit;
      return kScenarioFailed;
    }
  }
  return passed ? kScenarioPassed : kScenarioFailed;
}
