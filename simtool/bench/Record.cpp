// z8055-sim record.
#include "simtool/bench/Record.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "device/Channels.h"
#include "platform/Service.h"
#include "simboard/FaultEffects.h"
#include "simboard/Settling.h"
#include "simtool/bench/Vcd.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/Durations.h"

namespace {

// How often the board is looked at, at most, for a record on the wall clock or on a virtual
// one that others move.
constexpr int kLookMilliseconds = 10;

// How long a record waits on a virtual clock that nothing moves before it says what it waits
// for: long enough that a clock someone moves at once is not taken for one that stands still.
constexpr std::chrono::seconds kStillClockNote{2};

// The channels a record holds, in its columns' order.
constexpr ChannelKind kRecorded[] = {ChannelKind::AnalogInput, ChannelKind::DigitalInput,
                                     ChannelKind::AnalogOutput, ChannelKind::DigitalOutput};

// The channels a VCD holds: every one, in kChannels' order.
constexpr ChannelKind kEveryKind[] = {ChannelKind::AnalogInput, ChannelKind::DigitalInput,
                                      ChannelKind::Counter, ChannelKind::AnalogOutput,
                                      ChannelKind::DigitalOutput};

// What the board reads on every channel of `kinds`, in their order, its faults included.
std::vector<std::int32_t> ChannelValues(const BoardState& state,
                                        std::span<const ChannelKind> kinds) {
  const std::int64_t now = state.faults.used == 0 ? 0 : BoardTime(state);
  std::vector<std::int32_t> values;
  for (const ChannelKind kind : kinds) {
    for (int i = 0; i < ChannelOf(kind).count; ++i) {
      values.push_back(ReadChannel(state, kind, i, now));
    }
  }
  return values;
}

}  // namespace

std::string RecordHeader() {
  std::string line = "t_s";
  for (const ChannelKind kind : kRecorded) {
    const ChannelRange& range = ChannelOf(kind);
    for (int i = 0; i < range.count; ++i) {
      line.append(",").append(range.word).append(std::to_string(i + kFirstChannel));
    }
  }
  return line + "\n";
}

std::string RecordLine(const BoardState& state, std::int64_t elapsed) {
  std::string line = SecondsText(elapsed);
  for (const std::int32_t value : ChannelValues(state, kRecorded)) {
    line.append(",").append(std::to_string(value));
  }
  return line + "\n";
}

std::string RecordBoard(std::FILE* out, const RecordOptions& options) {
  const auto write = [out](const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
      return std::string();
    }
    return "cannot write the record: " + std::string(std::strerror(errno != 0 ? errno : EIO));
  };
  BoardState seen;
  if (const StateStatus status = ReadBoardState(seen); !status.ok()) {
    return DescribeStateProblem(status);
  }
  const std::int64_t start = BoardTime(seen);
  std::optional<VcdRecord> vcd;
  if (options.format == RecordFormat::Vcd) vcd.emplace();
  const auto sample = [&vcd](const BoardState& state, std::int64_t elapsed) {
    return vcd ? vcd->Changes(elapsed, ChannelValues(state, kEveryKind))
               : RecordLine(state, elapsed);
  };
  std::int64_t next = 0;  // the next line's time from the start
  if (std::string problem = write(vcd ? VcdRecord::Header() : RecordHeader()); !problem.empty()) {
    return problem;
  }
  platform::PrepareStopRequests();
  // A virtual clock without a step moves only when someone advances it: a record that sees it
  // stand still says once, on standard error, why no line comes.
  auto movedAt = std::chrono::steady_clock::now();
  bool told = false;
  bool stopped = false;
  do {
    BoardState now;
    if (const StateStatus status = ReadBoardState(now); !status.ok()) {
      return DescribeStateProblem(status);
    }
    const auto wall = std::chrono::steady_clock::now();
    if (BoardTime(now) != BoardTime(seen)) movedAt = wall;
    if (!told && now.clock.isVirtual && now.clock.step == 0 && wall - movedAt >= kStillClockNote) {
      told = true;
      // A note for people: a standard error that cannot take it loses nothing of the record.
      std::fputs(
          "z8055-sim: the board's clock is virtual: the record waits for board time to move "
          "(z8055-sim clock advance DURATION)\n",
          stderr);
      // Windows' C library may hold back a redirected standard error.
      std::fflush(stderr);
    }
    std::string lines;
    // The lines up to board time now: the inputs at their own times, from the board as last
    // seen; the line at now itself from the board now.
    while (start + next <= BoardTime(now) && (!options.lasting || next <= *options.lasting)) {
      BoardState then = start + next == BoardTime(now) ? now : seen;
      if (start + next != BoardTime(now)) SettleBoard(then, start + next);
      lines += sample(then, next);
      next += options.every;
      if (lines.size() > 65536) {
        if (std::string problem = write(lines); !problem.empty()) return problem;
        lines.clear();
        if ((stopped = platform::WaitForStopRequest(0))) break;
      }
    }
    seen = now;
    if (std::string problem = write(lines); !problem.empty()) return problem;
    if (stopped || (options.lasting && next > *options.lasting)) break;
  } while (!platform::WaitForStopRequest(kLookMilliseconds));
  // A VCD holds only changes: its last time says how long the record looked at the board.
  return vcd && next > 0 ? write(vcd->End(next)) : std::string();
}
