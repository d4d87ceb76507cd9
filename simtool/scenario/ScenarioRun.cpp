#include "simtool/scenario/ScenarioRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/Platform.h"
#include "platform/Process.h"
#include "platform/Service.h"
#include "platform/StateFile.h"
#include "simboard/BoardStore.h"
#include "simboard/FaultEffects.h"
#include "simboard/Settling.h"
#include "simtool/commands/BoardCommand.h"
#include "simtool/scenario/JUnit.h"
#include "simtool/scenario/RunPage.h"
#include "simtool/scenario/Scenario.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/CallLogReader.h"
#include "simtool/text/Durations.h"

namespace {

using WallClock = std::chrono::steady_clock;

// How many looks a hold or a bound gets, at most.
constexpr std::int64_t kLooksPerInterval = 1000;
// The calls the report ends with.
constexpr std::size_t kLastCalls = 10;
// A host program that has made no call on the run's board in this long reaches another board,
// or none.
constexpr std::chrono::seconds kFirstCallBound{10};
// A host program whose last call is older than this when the timeout passes hangs; one that
// called since is too slow.
constexpr std::chrono::seconds kSilence{2};
// How long a look waits for the host's last call to reach the log once the clock shows it.
constexpr std::chrono::seconds kLogCatchUp{1};
// How often the host's calls are read while the run waits, and the progress line redrawn.
constexpr std::chrono::milliseconds kFollowEvery{20};
constexpr std::chrono::milliseconds kProgressEvery{250};

std::string Seconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
  return text;
}

std::string WallSeconds(WallClock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
  return text;
}

// A command of the scenario's own: what is wrong, or an empty text.
std::string ApplyScenarioCommand(const BoardCommand& command) {
  const ChangeOutcome outcome = ApplyBoardCommand(command);
  if (!outcome.status.ok()) return DescribeStateProblem(outcome.status);
  return outcome.refusal;
}

// The first channel that is not as expected, or nothing: as the board reads it at board time
// `at`, its faults included. The run's time, not the state's clock, which a look between two
// of a host's steps has not moved.
std::optional<std::string> Mismatch(const Step& step, const BoardState& state, std::int64_t at) {
  for (const ChannelExpectation& expected : step.values) {
    const std::int64_t value =
        ReadChannel(state, expected.channel.kind, expected.channel.index, at);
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

// The report as the run goes: each line written once it is decided, and, on a terminal, a
// progress line under them.
class RunReport {
 public:
  explicit RunReport(std::FILE* out)
      : out_(out), terminal_(out == stdout && platform::EnableTerminalSequences()) {}

  void Line(const std::string& line) {
    if (progressShown_) Write("\r\x1b[K");
    progressShown_ = false;
    Write(TerminalText(line) + "\n");
  }

  void Progress(std::int64_t boardTime, double callsPerSecond) {
    const auto now = WallClock::now();
    if (!terminal_ || now < nextProgress_) return;
    nextProgress_ = now + kProgressEvery;
    char text[96];
    std::snprintf(text, sizeof text, "\r\x1b[K  ... board time %s, %.0f calls/s",
                  Seconds(boardTime).c_str(), callsPerSecond);
    Write(text);
    progressShown_ = true;
  }

  // Why the report could not be written in full, or an empty text.
  const std::string& problem() const { return problem_; }

 private:
  void Write(const std::string& text) {
    if (!problem_.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) {
      problem_ = "cannot write the report: " + std::string(std::strerror(errno != 0 ? errno : EIO));
    }
  }

  std::FILE* out_;
  bool terminal_;
  bool progressShown_ = false;
  WallClock::time_point nextProgress_{};
  std::string problem_;
};

// A line of the report about a step or a fault: "  ok      2.500 s  line 14  dout1 = 1: seen",
// or without its line (0), as a brief report names steps and faults: "  ok      2.500 s  step 1".
std::string ReportLine(const char* verdict, const std::string& at, int line,
                       const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "  %-4s %12s  ", verdict, at.c_str());
  std::string report = head;
  if (line > 0) {
    std::snprintf(head, sizeof head, "line %-3d ", line);
    report += head;
  }
  return report + text;
}

// The faults the run put on the board, in its setup and its steps, followed by board time: the
// report tells when each began and ended as the run passes those times, and the run's end
// tells which never began, which fails the run.
class RunFaults {
 public:
  // A brief report names the faults by their order alone, "fault 2", as it names the steps.
  RunFaults(RunReport& report, bool brief) : report_(report), brief_(brief) {}

  // Notes the faults that `after` holds and `before` did not, as put there by the command
  // `text` of line `line`, and tells what has begun or ended by board time `at`; a fault
  // that `after` no longer holds was cleared or replaced at `at`.
  void Changed(const FaultTable& before, const FaultTable& after, const std::string& text, int line,
               std::int64_t at) {
    for (Followed& fault : faults_) {
      if (fault.ended || Holds(after, fault.fault)) continue;
      if (fault.begun) {
        fault.fault.until = std::min(fault.fault.until, at);
      } else {
        fault.ended = true;
        fault.dropped = at;
        report_.Line(ReportLine("FAIL", Seconds(at), fault.line,
                                fault.text + " was cleared before it began"));
      }
    }
    for (int i = 0; i < after.used; ++i) {
      if (Holds(before, after.faults[i])) continue;
      if (brief_) {
        faults_.push_back({"fault " + std::to_string(faults_.size() + 1), 0, after.faults[i]});
      } else {
        faults_.push_back({text, line, after.faults[i]});
      }
    }
    Passed(at);
  }

  // Tells what has begun or ended by board time `at`.
  void Passed(std::int64_t at) {
    for (Followed& fault : faults_) {
      if (fault.ended) continue;
      if (!fault.begun && fault.fault.begun(at)) {
        fault.begun = true;
        report_.Line(ReportLine("ok", Seconds(fault.fault.from), fault.line,
                                fault.text + " fired at " + Seconds(fault.fault.from)));
      }
      if (fault.begun && fault.fault.until <= at) {
        fault.ended = true;
        report_.Line(ReportLine("", Seconds(fault.fault.until), fault.line,
                                fault.text + " ended at " + Seconds(fault.fault.until)));
      }
    }
  }

  // The run ended at board time `at`: a test case per fault; false when one never began.
  bool End(std::int64_t at, std::vector<JUnitCase>& cases) {
    bool passed = true;
    for (const Followed& fault : faults_) {
      const std::string name =
          fault.line > 0 ? "line " + std::to_string(fault.line) + ": " + fault.text : fault.text;
      if (fault.begun) {
        std::string times = "fired at " + Seconds(fault.fault.from);
        if (fault.ended) times += ", ended at " + Seconds(fault.fault.until);
        cases.push_back({name, true, "", false, times});
        continue;
      }
      const std::string why = fault.dropped ? "cleared at " + Seconds(*fault.dropped)
                                            : "the run ended at " + Seconds(at);
      if (!fault.dropped) {
        report_.Line(ReportLine("FAIL", "never", fault.line, fault.text + " never fired: " + why));
      }
      cases.push_back({name, false, "never fired: " + why});
      passed = false;
    }
    return passed;
  }

  // How many faults the run put on the board.
  std::size_t count() const { return faults_.size(); }

  // The faults as the run's page shows them, one that never ended lasting past `end`; a brief
  // page shows each over the whole board, as its name tells nothing of its channel.
  std::vector<PageFault> Page(std::int64_t end) const {
    std::vector<PageFault> page;
    for (const Followed& fault : faults_) {
      std::optional<Channel> channel;
      if (!brief_ && FaultKindOf(fault.fault.kind).channelCount > 0) {
        channel = Channel{fault.fault.channel, fault.fault.index};
      }
      const std::string text =
          fault.line > 0 ? "line " + std::to_string(fault.line) + ": " + fault.text : fault.text;
      page.push_back({text, channel, fault.fault.from,
                      fault.ended ? fault.fault.until : std::max(end, fault.fault.from) + 1,
                      fault.begun});
    }
    return page;
  }

 private:
  struct Followed {
    std::string text;  // the command, "fault unplug --for 3s", or brief, "fault 1"
    int line;          // 0 in a brief report
    Fault fault;       // as the board took it; `until` the board time it was cleared, if sooner
    bool begun = false;
    bool ended = false;
    std::optional<std::int64_t> dropped{};  // cleared or replaced before it began, then
  };

  // The same fault: its kind, channel and window (what a miss has counted since changes).
  static bool Holds(const FaultTable& table, const Fault& fault) {
    for (int i = 0; i < table.used; ++i) {
      const Fault& held = table.faults[i];
      if (held.sameSlot(fault) && held.from == fault.from && held.until == fault.until) {
        return true;
      }
    }
    return false;
  }

  RunReport& report_;
  bool brief_;
  std::vector<Followed> faults_;
};

// The host program's calls on the run's board, followed in the log as they come. The calls
// that the scenario expects are kept with their board times as they are seen, so that the log
// may be begun anew in a long run without losing them.
class HostCalls {
 public:
  // `trace`, when given, gets every line of the log, `brief` as the report lists them.
  HostCalls(std::string log, const std::vector<Step>& steps, RunTrace* trace, bool brief)
      : tail_(std::move(log), 0), trace_(trace), brief_(brief) {
    for (const Step& step : steps) {
      if (!step.call.empty()) expected_.emplace(step.call, std::vector<std::int64_t>{});
    }
  }

  void Follow() {
    for (const LoggedCall& call : tail_.NewCalls()) {
      if (trace_ != nullptr) trace_->Logged(call, brief_);
      if (call.function.empty() || !call.change.empty()) continue;  // a person's, or a note
      ++count_;
      last_ = WallClock::now();
      if (call.boardTime) {
        lastBoardTime_ = std::max<std::int64_t>(lastBoardTime_.value_or(0), *call.boardTime);
      }
      // "SetDigitalChannel(1)" is expected by its name and arguments, whatever it answered.
      const std::string summary = CallSummary(call);
      const auto expected = expected_.find(summary.substr(0, summary.find(')') + 1));
      if (expected != expected_.end()) expected->second.push_back(call.boardTime.value_or(-1));
    }
  }

  // How many times the host made `call` by board time `at`; a call on the wall clock has no
  // board time and counts whenever it was made.
  std::size_t Made(const std::string& call, std::int64_t at) const {
    const auto expected = expected_.find(call);
    if (expected == expected_.end()) return 0;
    return static_cast<std::size_t>(
        std::count_if(expected->second.begin(), expected->second.end(),
                      [at](std::int64_t time) { return time < 0 || time <= at; }));
  }

  std::int64_t count() const { return count_; }
  WallClock::time_point last() const { return last_; }
  // The latest board time of a call, on a virtual clock.
  const std::optional<std::int64_t>& lastBoardTime() const { return lastBoardTime_; }
  double PerSecond(WallClock::time_point since) const {
    const double seconds = std::chrono::duration<double>(WallClock::now() - since).count();
    return seconds > 0 ? static_cast<double>(count_) / seconds : 0;
  }

 private:
  CallLogTail tail_;
  RunTrace* trace_;
  bool brief_;
  std::int64_t count_ = 0;
  WallClock::time_point last_{};
  std::optional<std::int64_t> lastBoardTime_;
  std::map<std::string, std::vector<std::int64_t>> expected_;  // board times, -1 for none
};

// Holds a virtual clock that a host's calls step at board time `at` (kLetGo: lets it go): the
// calls that would pass it wait. A hold of 0 is none, so board time 0 is held at its first
// microsecond, which only a step of one microsecond reaches.
constexpr std::int64_t kLetGo = -1;
// `seen`, when given, gets the board as the hold found it; `stamp` the state file's stamp as
// the hold left it.
StateStatus HoldClock(std::int64_t at, BoardState* seen = nullptr, StateStamp* stamp = nullptr) {
  struct Hold {
    std::int64_t at;
    BoardState* seen;
  } hold{at == kLetGo ? 0 : std::max<std::int64_t>(at, 1), seen};
  StateStamp ignored;
  return UpdateBoardStateStamped(
      [](BoardState& state, void* context) {
        const auto& wanted = *static_cast<Hold*>(context);
        state.clock.hold = wanted.at;
        if (wanted.seen != nullptr) *wanted.seen = state;
        return true;
      },
      &hold, stamp != nullptr ? *stamp : ignored, true);
}

// Why a run stopped before its steps were done.
enum class Stop { None, Problem, TimedOut, NoCall, Interrupted };

// The board with its host program: time moves by the host's steps, by the scenario's pace,
// or by the run itself.
class RunBoard {
 public:
  RunBoard(const Scenario& scenario, std::string statePath, const BoardState& board,
           platform::Child* host, RunReport& report, RunFaults& faults, RunTrace* trace, bool brief)
      : scenario_(scenario),
        statePath_(std::move(statePath)),
        clock_(board.clock),
        clockLeft_(board.clock),
        host_(host),
        started_(WallClock::now()),
        deadline_(started_ + std::chrono::microseconds(scenario.timeout)),
        moved_(BoardTime(board)),
        start_(moved_),
        time_(moved_),
        calls_(FindCallLogFiles().current, scenario.steps, trace, brief),
        report_(report),
        faults_(faults),
        trace_(trace) {}

  // The board now; false when it cannot be read.
  bool Look(BoardState& state) {
    stamp_ = Stamp();
    const StateStatus status = ReadBoardState(state);
    if (!status.ok()) return StopFor(Stop::Problem, DescribeStateProblem(status));
    clock_ = state.clock;
    return ClockAsLeft(state.clock);
  }

  // Between two looks: follows the host's calls, and answers false, with the reason, once the
  // run cannot go on: the user asked it to stop, the timeout passed, or the host has shown no
  // call on the run's board for too long.
  bool GoOn(std::int64_t boardTime) {
    const auto now = WallClock::now();
    if (now >= nextFollow_) {
      calls_.Follow();
      report_.Progress(boardTime, calls_.PerSecond(started_));
      nextFollow_ = now + kFollowEvery;
    }
    if (!report_.problem().empty()) return StopFor(Stop::Problem, report_.problem());
    if (platform::WaitForStopRequest(0)) {
      return StopFor(Stop::Interrupted, "interrupted at board time " + Seconds(boardTime));
    }
    if (now >= deadline_) return StopFor(Stop::TimedOut, TimeoutText(boardTime));
    if (calls_.count() == 0 && now - started_ >= kFirstCallBound && HostRunning()) {
      calls_.Follow();
      if (calls_.count() == 0) return StopFor(Stop::NoCall, NoCallText());
    }
    return true;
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
  // run cannot go on (GoOn) or the board cannot be read.
  bool Reach(std::int64_t at, BoardState& state) {
    // The hold moves and the board is seen in one go, as this is done at every look.
    const bool held = Stepped(clock_) && HostRunning();
    if (!(held ? Hold(at, &state) : Look(state))) return false;
    if (!held && Stepped(state.clock) && HostRunning() && !Hold(at, &state)) return false;
    auto nextPace = WallClock::now();
    while (true) {
      const std::int64_t now = BoardTime(state);
      if (now >= at) break;
      if (!GoOn(now)) return false;
      const bool host = HostRunning();
      if (!state.clock.isVirtual) {
        std::this_thread::sleep_for(
            std::min<std::chrono::microseconds>(std::chrono::microseconds(at - now), kWallLook));
      } else if (host && state.clock.step > 0) {
        // The host's next step would pass `at`: until then the board only follows its
        // signals and wires, which it does from board time alone.
        if (now + state.clock.step > at) {
          SettleBoard(state, at);
          time_ = at;
          Seen(state);
          return true;
        }
        AwaitStep(now + 2 * state.clock.step > at);
      } else if (host && scenario_.paceAdvance > 0) {
        if (WallClock::now() >= nextPace) {
          if (!Advance(std::min(at - now, scenario_.paceAdvance))) return false;
          nextPace = WallClock::now() + std::chrono::microseconds(scenario_.paceEvery);
        }
        std::this_thread::sleep_for(kHeldLook);
      } else if (!Advance(at - now)) {
        return false;
      }
      if (!Look(state)) return false;
    }
    // A host that waited out the hold's bound may have taken the clock past `at`.
    time_ = std::max(at, BoardTime(state));
    Seen(state);
    return true;
  }

  // Reads the host's calls logged so far.
  void FollowCalls() { calls_.Follow(); }
  // Whether the run keeps a page, whose channels want a look at the board now and then.
  bool traced() const { return trace_ != nullptr; }

  bool HostRunning() {
    if (host_ == nullptr || !host_->running) return false;
    const platform::ChildStatus status = platform::PollChild(*host_);
    if (status.end == platform::ChildEnd::Running) return true;
    calls_.Follow();
    hostEnd_ = status;
    hostEndTime_ = calls_.lastBoardTime().value_or(time_);
    return false;
  }

  // Lets go of the clock and gives a host that has made no call yet until the bound to make
  // one; stops the run, with the reason, when it makes none.
  void AwaitFirstCall() {
    calls_.Follow();
    if (host_ == nullptr || calls_.count() > 0) return;
    if (HostRunning() && !Hold(kLetGo)) return;
    while (HostRunning() && GoOn(time_)) {
      std::this_thread::sleep_for(kWallLook);
      calls_.Follow();
      if (calls_.count() > 0) return;
    }
    calls_.Follow();
    if (calls_.count() > 0) return;
    StopFor(Stop::NoCall, HostRunning() ? NoCallText()
                                        : "the host program ended without a call on the run's "
                                          "board: it may load another device library, or reach "
                                          "no board at all");
  }

  // A clock that a host's calls move shows a call before the log holds it: waits for the log,
  // so that what the host did by the board's time in `state` is all there.
  void CaughtUp(const BoardState& state) {
    calls_.Follow();
    if (!state.clock.isVirtual || state.clock.step == 0 || state.clock.now <= moved_) return;
    const auto bound = WallClock::now() + kLogCatchUp;
    // The line follows the step at once: the run yields rather than sleeps for it at first.
    const auto spinUntil = WallClock::now() + kSpin;
    while (calls_.lastBoardTime().value_or(moved_) < state.clock.now && WallClock::now() < bound &&
           HostRunning()) {
      if (WallClock::now() < spinUntil) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(kHeldLook);
      }
      calls_.Follow();
    }
  }

  // After the run's own change: a clock it moved shows no call of the host's.
  void Moved() {
    BoardState state;
    if (!ReadBoardState(state).ok()) return;  // the next look says why
    moved_ = std::max(moved_, state.clock.now);
    clock_ = clockLeft_ = state.clock;
  }

  const HostCalls& calls() const { return calls_; }
  RunFaults& faults() { return faults_; }
  // The board time the run began at, after its setup.
  std::int64_t start() const { return start_; }
  // The board time the run has reached.
  std::int64_t time() const { return time_; }
  Stop stop() const { return stop_; }
  const std::string& problem() const { return problem_; }
  const std::optional<platform::ChildStatus>& hostEnd() const { return hostEnd_; }
  std::int64_t hostEndTime() const { return hostEndTime_; }

 private:
  // How often the run looks at a board whose time others move.
  static constexpr std::chrono::microseconds kHeldLook{200};
  static constexpr std::chrono::microseconds kStampLook{50};
  static constexpr int kStampLooks = 40;
  static constexpr std::chrono::microseconds kSpin{200};
  static constexpr std::chrono::microseconds kWallLook{2000};

  StateStamp Stamp() const { return ReadStateStamp(statePath_.c_str()); }

  // Waits for the host's next step, which writes the state, looking at the file's stamp alone
  // rather than reading the state under its lock, which the host's calls would wait for; for
  // a bounded while, so that the run still sees the wall clock. When the step awaited is the
  // `last` before the hold, which a host held at every look makes within microseconds, the run
  // only yields at first.
  void AwaitStep(bool last) const {
    const auto spinUntil = last ? WallClock::now() + kSpin : WallClock::now();
    while (Stamp() == stamp_) {
      if (WallClock::now() < spinUntil) {
        std::this_thread::yield();
        continue;
      }
      for (int look = 0; look < kStampLooks && Stamp() == stamp_; ++look) {
        std::this_thread::sleep_for(kStampLook);
      }
      return;
    }
  }

  bool StopFor(Stop stop, std::string problem) {
    if (stop_ == Stop::None) {
      stop_ = stop;
      problem_ = std::move(problem);
    }
    return false;
  }

  std::string NoCallText() const {
    std::string text = "the host program made no call on the run's board in " +
                       WallSeconds(WallClock::now() - started_) +
                       ": it may load another device library (one found through "
                       "LD_LIBRARY_PATH, or a vendor's DLL beside the program), or reach no "
                       "board at all";
    if (const char* path = std::getenv("LD_LIBRARY_PATH"); path != nullptr && *path != '\0') {
      text += " (LD_LIBRARY_PATH is '" + std::string(path) + "')";
    }
    return text;
  }

  std::string TimeoutText(std::int64_t boardTime) {
    std::string at = std::string(kTimedOutText) + " at board time " + Seconds(boardTime);
    if (!HostRunning()) return at;
    calls_.Follow();
    if (calls_.count() == 0) return at + ": " + NoCallText();
    const auto silent = WallClock::now() - calls_.last();
    if (silent >= kSilence) {
      return at + ": the host program hangs: no call for " + WallSeconds(silent);
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", calls_.PerSecond(started_));
    return at + ": the host program is too slow for the timeout: " + rate +
           " calls per second, the last one " + WallSeconds(silent) + " ago";
  }

  // Moves a virtual clock that nothing else moves. Not a person's change: the log of calls
  // does not note it.
  bool Advance(std::int64_t microseconds) {
    const ChangeOutcome outcome = ApplyClockChange({ClockChange::Advance, microseconds});
    const std::string refused =
        outcome.status.ok() ? outcome.refusal : DescribeStateProblem(outcome.status);
    if (!refused.empty()) return StopFor(Stop::Problem, refused);
    Moved();
    return true;
  }

  // Holds the clock at `at`; `seen`, when given, gets the board as the hold found it.
  bool Hold(std::int64_t at, BoardState* seen = nullptr) {
    // The stamp as the hold left it: the run waits for the host's step, not for its own write.
    const StateStatus status = HoldClock(at, seen, &stamp_);
    if (!status.ok()) return StopFor(Stop::Problem, DescribeStateProblem(status));
    if (seen == nullptr) return true;
    clock_ = seen->clock;
    return ClockAsLeft(seen->clock);
  }

  // A clock that is not as the scenario left it was changed behind the run's back, by the host
  // (a z8055-sim reset or clock of its own) or another program: board times mean nothing then.
  bool ClockAsLeft(const BoardClock& clock) {
    if (clock.isVirtual == clockLeft_.isVirtual && clock.step == clockLeft_.step) return true;
    return StopFor(Stop::Problem, "the board's clock became " + ClockText(clock) +
                                      " behind the run's back: the host program (with z8055-sim "
                                      "reset or clock) or another program changed the board");
  }

  static bool Stepped(const BoardClock& clock) { return clock.isVirtual && clock.step > 0; }

  // The board as a look found it at the run's time.
  void Seen(const BoardState& state) {
    faults_.Passed(time_);
    if (trace_ != nullptr) trace_->Look(state, time_);
  }

  const Scenario& scenario_;
  std::string statePath_;
  StateStamp stamp_;      // as of the last look or hold
  BoardClock clock_;      // as last seen
  BoardClock clockLeft_;  // as the scenario's setup and commands left it
  platform::Child* host_;
  WallClock::time_point started_;
  WallClock::time_point deadline_;
  WallClock::time_point nextFollow_{};
  std::int64_t moved_;  // the virtual clock as the run itself last left it
  std::int64_t start_;
  std::int64_t time_;
  HostCalls calls_;
  RunReport& report_;
  RunFaults& faults_;
  RunTrace* trace_;
  Stop stop_ = Stop::None;
  std::string problem_;
  std::optional<platform::ChildStatus> hostEnd_;
  std::int64_t hostEndTime_ = 0;
};

// Whether the host made the call by the run's board time: on a virtual clock, the calls logged
// at a later board time do not count, whenever the run reads the log.
Outcome CallMade(const Step& step, RunBoard& run) {
  BoardState state;
  if (!run.Reach(run.time(), state)) return {false, run.problem()};
  run.CaughtUp(state);
  const std::size_t count = run.calls().Made(step.call, run.time());
  return {(count > 0) == step.made,
          count == 0 ? "no such call" : std::to_string(count) + (count == 1 ? " call" : " calls")};
}

Outcome Expect(const Step& step, RunBoard& run) {
  if (!step.call.empty()) return CallMade(step, run);
  if (step.when == Step::Now) {
    BoardState state;
    if (!run.Reach(run.time(), state)) return {false, run.problem()};
    const std::optional<std::string> mismatch = Mismatch(step, state, run.time());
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
    mismatch = Mismatch(step, seen, now);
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

// A command or a fault, given when the step is played; a fault's at: sets when it begins.
Outcome Change(const Step& step, RunBoard& run) {
  BoardCommand command = step.command;
  if (step.at) {
    const std::int64_t from = run.start() + *step.at;
    if (from < run.time()) {
      return {false, "at " + DurationText(*step.at) + " has passed: the run is " +
                         DurationText(run.time() - run.start()) + " from its start"};
    }
    std::get<FaultChange>(command.change).from = from;
  }
  BoardState before;
  if (const StateStatus status = ReadBoardState(before); !status.ok()) {
    return {false, DescribeStateProblem(status)};
  }
  const std::string refused = ApplyScenarioCommand(command);
  run.Moved();
  if (!refused.empty()) return {false, refused};
  BoardState after;
  if (const StateStatus status = ReadBoardState(after); !status.ok()) {
    return {false, DescribeStateProblem(status)};
  }
  run.faults().Changed(before.faults, after.faults, step.command.text, step.place.line,
                       std::max(run.time(), BoardTime(after)));
  return {true, ""};
}

Outcome Play(const Step& step, RunBoard& run) {
  switch (step.kind) {
    case Step::Command:
    case Step::Fault:
      return Change(step, run);
    case Step::Wait: {
      const std::int64_t every =
          run.traced() ? std::min(step.duration, kPageLookEvery) : step.duration;
      const bool waited = run.RunUntil(run.time() + step.duration, every,
                                       [](const BoardState&, std::int64_t) { return false; });
      return {waited, waited ? "" : run.problem()};
    }
    case Step::Expect:
      break;
  }
  return Expect(step, run);
}

// How the report and the JUnit cases name the steps: by their line and what they expect, or,
// for a brief report, by their number alone, so that whoever reads it learns nothing of the
// scenario's text, values or ranges, only what the host did.
class StepNames {
 public:
  StepNames(const std::vector<Step>& steps, bool brief) : steps_(steps), brief_(brief) {}

  // A step's line of the report: "  ok      2.500 s  line 14  dout1 = 1: seen", or brief,
  // "  ok      2.500 s  step 1: seen".
  std::string Line(const char* verdict, const std::string& at, std::size_t index,
                   const std::string& seen) const {
    const std::string text = brief_ ? Case(index) : StepText(steps_[index]);
    return ReportLine(verdict, at, brief_ ? 0 : steps_[index].place.line,
                      text + (seen.empty() ? "" : ": " + seen));
  }

  // A step as a JUnit test case: "line 14: dout1 = 1 within 5 s", or brief, "step 1".
  std::string Case(std::size_t index) const {
    if (brief_) return "step " + std::to_string(index + 1);
    return "line " + std::to_string(steps_[index].place.line) + ": " + StepText(steps_[index]);
  }

  // Why a step failed, for its JUnit case: "expected dout1 = 1 within 5 s at 5.000 s; seen
  // dout1 = 0", or brief, "step 1 failed at 5.000 s; seen dout1 = 0".
  std::string Failure(std::size_t index, const std::string& at, const std::string& seen) const {
    const std::string what =
        brief_ ? Case(index) + " failed" : "expected " + StepText(steps_[index]);
    return what + " at " + at + "; " + seen;
  }

  // A step as the page marks it: "line 14: dout1 = 1 within 5 s: seen", or brief,
  // "step 1: seen dout1 = 0".
  std::string Mark(std::size_t index, const std::string& seen) const {
    return Case(index) + (seen.empty() ? "" : ": " + seen);
  }

  // What a step saw: a refused command of the scenario's would tell its values.
  std::string Seen(std::size_t index, const std::string& seen) const {
    if (!brief_ || steps_[index].kind != Step::Command || seen.empty()) return seen;
    return "the scenario's command was refused";
  }

 private:
  const std::vector<Step>& steps_;
  bool brief_;
};

// Says how the host program ended, or that the run stopped it, and stops whatever it started
// and left behind; answers the test case of a host that died or hung.
std::optional<JUnitCase> EndHost(RunBoard& run, platform::Child& host, RunReport& report) {
  std::string end;
  bool died = false;
  if (run.HostRunning()) {
    died = run.stop() == Stop::TimedOut || run.stop() == Stop::NoCall;
    end =
        died ? "still running when the run gave up: stopped" : "still running at the end: stopped";
  } else if (const auto& status = run.hostEnd()) {
    died = status->end == platform::ChildEnd::Killed || status->code != 0;
    end = (status->end == platform::ChildEnd::Killed
               ? "died of signal " + std::to_string(status->code)
               : "exited with status " + std::to_string(status->code)) +
          " at board time " + Seconds(run.hostEndTime());
  }
  platform::StopChild(host);
  report.Line("  host program " + end);
  if (!died) return std::nullopt;
  return JUnitCase{"host program", false, "the host program " + end};
}

// The report's last line: "PASSED: every expectation held (4)", "PASSED: every expectation
// held (4), every fault fired (1)", "FAILED: 2 of 4 failed, 1 not run", "INTERRUPTED: ...".
// `faults` of the cases are the faults'.
std::string Summary(const std::vector<JUnitCase>& cases, std::size_t faults, bool passed,
                    bool interrupted) {
  std::size_t failures = 0;
  std::size_t notRun = 0;
  for (const JUnitCase& c : cases) {
    failures += c.passed ? 0 : 1;
    notRun += c.skipped ? 1 : 0;
  }
  if (passed && !interrupted) {
    return "PASSED: every expectation held (" + std::to_string(cases.size() - faults) + ")" +
           (faults == 0 ? "" : ", every fault fired (" + std::to_string(faults) + ")");
  }
  return std::string(interrupted ? "INTERRUPTED: " : "FAILED: ") + std::to_string(failures) +
         " of " + std::to_string(cases.size()) + " failed" +
         (notRun == 0 ? "" : ", " + std::to_string(notRun) + " not run");
}

// A folder of the user's alone, for the run's board, named by its full path: the host may run
// in another folder.
std::string MakeBoardFolder(std::string& problem) {
  unsigned char random[8];
  std::error_code error;
  const std::filesystem::path base =
      std::filesystem::absolute(std::filesystem::temp_directory_path(error), error);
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
  // The board is the user's alone before anything is written in it.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error) {
    problem = "cannot make " + folder.string() + " the user's alone: " + error.message();
    std::filesystem::remove(folder, error);
    return {};
  }
  return folder.string();
}

// Whether two paths name one file: the same file where it is there, or else the same path.
bool SameFile(const std::string& one, const std::string& other) {
  std::error_code error;
  if (std::filesystem::equivalent(one, other, error)) return true;
  const std::filesystem::path first = std::filesystem::absolute(one, error).lexically_normal();
  return !error && first == std::filesystem::absolute(other, error).lexically_normal();
}

// A file the run writes, the JUnit report or the page. It is only ever replaced whole, by a
// new file renamed over it: a reader never sees half a report, and nothing but a regular file
// is replaced (a link is refused, not followed); the page, which a user may well send to a
// shared folder, only when it is the user's own.
class ReportFile {
 public:
  ReportFile(std::string path, std::string what, bool usersOnly)
      : path_(std::move(path)), what_(std::move(what)), usersOnly_(usersOnly) {}

  // Why the report could not go there, before anything runs: a path that is not a regular
  // file's (a device, a FIFO, a folder), the scenario itself, or a folder it cannot be made in.
  std::string Check(const std::string& scenario) const {
    const platform::Entry entry = platform::InspectEntry(path_.c_str());
    if (entry.kind != platform::EntryKind::Missing && entry.kind != platform::EntryKind::Regular) {
      return what_ + " " + path_ + " would replace what is not a regular file";
    }
    if (entry.kind == platform::EntryKind::Regular && usersOnly_ && !entry.ownedByUser) {
      return what_ + " " + path_ + " would replace a file that is not the user's";
    }
    std::error_code error;
    if (entry.kind == platform::EntryKind::Regular &&
        std::filesystem::equivalent(path_, scenario, error)) {
      return what_ + " " + path_ + " would replace the scenario";
    }
    std::string folder = std::filesystem::path(path_).parent_path().string();
    if (folder.empty()) folder = ".";
    if (!std::filesystem::is_directory(folder, error)) {
      return "cannot write " + what_ + " " + path_ + ": there is no folder " + folder;
    }
    if (const platform::SystemError cannot = platform::CheckReplaceable(path_.c_str());
        cannot != platform::kNoError) {
      return "cannot write " + what_ + " " + path_ + ": " + SystemText(cannot);
    }
    return {};
  }

  // Replaces the file with `document`; what went wrong, or an empty text.
  std::string Write(const std::string& document) const {
    const platform::SystemError error =
        platform::ReplaceFileAtomically(path_.c_str(), document.data(), document.size());
    return error == platform::kNoError
               ? std::string()
               : "cannot write " + what_ + " " + path_ + ": " + SystemText(error);
  }

 private:
  static std::string SystemText(platform::SystemError error) {
    char text[256];
    platform::DescribeSystemError(error, text, sizeof text);
    return text;
  }

  std::string path_;
  std::string what_;
  bool usersOnly_;
};

// What the run owns until it ends, whichever way it ends: the board's folder, and the host
// program with everything it started.
struct RunResources {
  std::string folder;
  platform::Child host;

  RunResources() = default;
  RunResources(const RunResources&) = delete;
  RunResources& operator=(const RunResources&) = delete;
  ~RunResources() { Release(); }

  void Release() {
    if (host.running) platform::StopChild(host);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    folder.clear();
  }
};

// The scenario, with the command line's host and timeout in place of its own.
int ReadForRun(const RunOptions& options, Scenario& scenario, std::string& problem) {
  if (std::string bad = ReadScenarioFile(options.scenario, scenario); !bad.empty()) {
    problem = std::move(bad);
    return kScenarioBad;
  }
  if (!options.host.empty()) scenario.host = options.host;
  if (options.timeout) scenario.timeout = *options.timeout;
  return kScenarioPassed;
}

// What a command of the setup did to the board's faults.
struct SetupFaults {
  std::string text;
  int line;
  FaultTable before;
  FaultTable after;
};

// Applies the setup to the fresh board, and checks that board time can move for every step
// that needs it, before any host program starts: kScenarioPassed, with the board as the setup
// left it and the faults it put there, or the status with the problem.
int SetUpBoard(const RunOptions& options, const Scenario& scenario, BoardState& board,
               std::vector<SetupFaults>& faults, std::string& problem) {
  for (const auto& [place, command] : scenario.setup) {
    if (const StateStatus status = ReadBoardState(board); !status.ok()) {
      problem = DescribeStateProblem(status);
      return kScenarioFailed;
    }
    const FaultTable before = board.faults;
    if (const std::string refused = ApplyScenarioCommand(command); !refused.empty()) {
      problem = options.scenario + ": " + PlaceText(place) + ": " + refused;
      return kScenarioBad;
    }
    if (const StateStatus status = ReadBoardState(board); !status.ok()) {
      problem = DescribeStateProblem(status);
      return kScenarioFailed;
    }
    if (!(board.faults == before))
      faults.push_back({command.text, place.line, before, board.faults});
  }
  if (const StateStatus status = ReadBoardState(board); !status.ok()) {
    problem = DescribeStateProblem(status);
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
      return kScenarioBad;
    }
  }
  return kScenarioPassed;
}

// Makes the run's board folder, which `owned` removes at the end, and names its state to this
// program and to what it starts; answers the state's path, or an empty text, with `problem`
// told, when it cannot be made.
std::string UseNewBoard(RunResources& owned, std::string& problem) {
  owned.folder = MakeBoardFolder(problem);
  if (owned.folder.empty()) return {};
  std::string state = (std::filesystem::path(owned.folder) / "board").string();
  platform::SetEnvironment("Z8055_SIM_STATE", state.c_str());
  return state;
}

}  // namespace

std::string TerminalText(std::string text) {
  std::replace_if(
      text.begin(), text.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, '?');
  return text;
}

int CheckScenario(const RunOptions& options, std::string& problem) {
  Scenario scenario;
  if (const int status = ReadForRun(options, scenario, problem); status != kScenarioPassed) {
    return status;
  }
  RunResources owned;
  if (UseNewBoard(owned, problem).empty()) return kScenarioFailed;
  BoardState board;
  std::vector<SetupFaults> setupFaults;
  return SetUpBoard(options, scenario, board, setupFaults, problem);
}

int RunScenario(const RunOptions& options, std::FILE* out, std::string& problem) {
  Scenario scenario;
  if (const int status = ReadForRun(options, scenario, problem); status != kScenarioPassed) {
    return status;
  }
  // From here on a request to stop, or a reader of the report that goes away, ends the host
  // and everything it started, and removes what the run made.
  platform::PrepareStopRequests();
  platform::KeepRunningOnBrokenPipes();
  RunResources owned;
  // A JUnit file that cannot be made is told before anything runs.
  const ReportFile junit(options.junit, "the JUnit report", false);
  const ReportFile page(options.html, "the page", true);
  for (const auto& [path, file] : {std::pair{&options.junit, &junit}, {&options.html, &page}}) {
    if (path->empty()) continue;
    if (std::string cannot = file->Check(options.scenario); !cannot.empty()) {
      problem = std::move(cannot);
      return kScenarioBad;
    }
  }
  // Written one after the other, one file would keep only the last.
  if (!options.junit.empty() && !options.html.empty() && SameFile(options.junit, options.html)) {
    problem = "the JUnit report and the page would both be " + options.html;
    return kScenarioBad;
  }
  // Only the run's board: a network board named to the user's programs is not the host's.
  platform::RemoveEnvironmentVariable("Z8055_BOARD");
  const std::string state = UseNewBoard(owned, problem);
  if (state.empty()) return kScenarioFailed;

  BoardState board;
  std::vector<SetupFaults> setupFaults;
  if (const int status = SetUpBoard(options, scenario, board, setupFaults, problem);
      status != kScenarioPassed) {
    return status;
  }

  platform::AdoptDescendants();
  const auto started = WallClock::now();
  RunReport report(out);
  report.Line("Scenario " + options.scenario + (scenario.name.empty() ? "" : ": " + scenario.name));
  report.Line("  board: a fresh one, clock " + ClockText(board.clock));
  // Until the run ends, the JUnit file says that it did not: a run killed outright (a CI
  // job's timeout) leaves a report that fails, not an old one, nor half of one.
  const std::string suite = scenario.name.empty() ? options.scenario : scenario.name;
  if (!options.junit.empty()) {
    if (std::string failed = junit.Write(JUnit(
            suite, {{"the run", false, "the run did not end: it was stopped before its report"}},
            0));
        !failed.empty()) {
      problem = std::move(failed);
      return kScenarioFailed;
    }
  }
  std::vector<JUnitCase> cases;
  bool passed = true;
  bool hostStarted = false;
  if (!scenario.host.empty()) {
    // A host's first calls wait for the run's first look.
    if (board.clock.isVirtual && board.clock.step > 0) {
      if (const StateStatus status = HoldClock(BoardTime(board)); !status.ok()) {
        problem = DescribeStateProblem(status);
        return kScenarioFailed;
      }
    }
    std::string command;
    for (const std::string& word : scenario.host)
      command.append(command.empty() ? "" : " ").append(word);
    // The scenario's own host finds its files beside the scenario, from wherever it is run.
    const std::string folder =
        options.host.empty() ? std::filesystem::path(options.scenario).parent_path().string() : "";
    if (const std::string failed = platform::StartChild(scenario.host, folder, owned.host);
        !failed.empty()) {
      report.Line("  host:  " + command + " could not start: " + failed);
      cases.push_back({"host program " + command, false, "could not start: " + failed});
      passed = false;
    } else {
      hostStarted = true;
      report.Line("  host:  " + command);
    }
  }
  RunFaults faults(report, options.brief);
  for (const SetupFaults& each : setupFaults) {
    faults.Changed(each.before, each.after, each.text, each.line, BoardTime(board));
  }
  RunTrace trace;
  RunTrace* traced = options.html.empty() ? nullptr : &trace;
  RunBoard run(scenario, state, board, hostStarted ? &owned.host : nullptr, report, faults, traced,
               options.brief);
  // A step that fails is reported and the next ones still run, unless the run cannot go on;
  // then the steps left are reported as not run.
  const StepNames names(scenario.steps, options.brief);
  std::size_t next = 0;
  bool stopTold = false;  // a step's failure told why the run stopped
  for (; next < scenario.steps.size() && run.GoOn(run.time()); ++next) {
    const Step& step = scenario.steps[next];
    const std::int64_t from = run.time();
    const Outcome outcome = Play(step, run);
    if (run.stop() == Stop::Interrupted) break;
    const std::string at = Seconds(run.time());
    const std::string seen = names.Seen(next, outcome.seen);
    report.Line(names.Line(outcome.passed ? "ok" : "FAIL", at, next, seen));
    if (traced != nullptr && (step.kind == Step::Expect || !outcome.passed)) {
      // A brief page marks a step on no channel: where it is marked would tell what it expects.
      std::vector<Channel> channels;
      for (const ChannelExpectation& value : step.values) {
        if (!options.brief) channels.push_back(value.channel);
      }
      trace.Mark({from, run.time(), channels, outcome.passed, names.Mark(next, seen)});
    }
    if (step.kind == Step::Expect || !outcome.passed) {
      cases.push_back({names.Case(next), outcome.passed, names.Failure(next, at, seen)});
    }
    if (!outcome.passed) {
      passed = false;
      stopTold = run.stop() != Stop::None;
      if (step.kind != Step::Expect || stopTold) {
        ++next;
        break;
      }
    }
  }
  if (run.stop() == Stop::None && hostStarted) run.AwaitFirstCall();
  if (run.stop() == Stop::Interrupted) {
    report.Line("  " + run.problem());
    cases.push_back({"the run", false, run.problem()});
  } else if (run.stop() != Stop::None && !stopTold) {
    report.Line("  FAIL " + run.problem());
    cases.push_back({"the run", false, run.problem()});
    passed = false;
  }
  for (std::size_t i = next; i < scenario.steps.size(); ++i) {
    report.Line(names.Line("-", "not run", i, ""));
    const std::string why = run.problem().empty() ? "an earlier step failed" : run.problem();
    cases.push_back({names.Case(i), true, "not run: " + why, true});
  }
  // A fault that never began was never met: the run cannot pass without it.
  if (!faults.End(run.time(), cases)) passed = false;

  if (hostStarted) {
    if (std::optional<JUnitCase> failed = EndHost(run, owned.host, report)) {
      cases.push_back(*failed);
      passed = false;
    }
  }
  std::vector<LoggedCall> calls;
  const bool callsRead = ReadLastCalls(FindCallLogFiles(), kLastCalls, calls);
  if (options.brief) {
    // The scenario's own changes to the board would tell its values: the host's calls alone.
    std::erase_if(calls, [](const LoggedCall& call) {
      return call.function.empty() || !call.change.empty();
    });
  }
  if (callsRead && !calls.empty()) {
    report.Line("  last calls:");
    for (const LoggedCall& call : calls) {
      std::string text = CallText(call);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      report.Line("    " + text);
    }
  }
  // A request to stop that came once the steps were over, while a step waited for the board,
  // or while the host was being stopped, ends the run as one taken sooner.
  const bool interrupted = run.stop() == Stop::Interrupted || platform::WaitForStopRequest(0);
  if (interrupted && run.stop() != Stop::Interrupted) {
    report.Line("  interrupted at the end");
    cases.push_back({"the run", false, "interrupted at the end"});
  }
  const std::string summary = Summary(cases, faults.count(), passed, interrupted);
  report.Line(summary);
  if (traced != nullptr) {
    run.FollowCalls();
    const RunPage shown{
        "Scenario " + options.scenario + (scenario.name.empty() ? "" : ": " + scenario.name),
        summary,
        passed && !interrupted,
        run.start(),
        run.time(),
        cases,
        faults.Page(run.time())};
    if (std::string failed = page.Write(RunPageDocument(shown, trace)); !failed.empty()) {
      problem = std::move(failed);
      return kScenarioFailed;
    }
  }

  if (!options.junit.empty()) {
    const double seconds = std::chrono::duration<double>(WallClock::now() - started).count();
    if (std::string failed = junit.Write(JUnit(suite, cases, seconds)); !failed.empty()) {
      problem = std::move(failed);
      return kScenarioFailed;
    }
  }
  if (interrupted) {
    owned.Release();
    platform::EndAsStopRequested();
  }
  if (!report.problem().empty()) {
    problem = report.problem();
    return kScenarioFailed;
  }
  return passed ? kScenarioPassed : kScenarioFailed;
}
