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

// Lines kept before they are written: a virtual clock's jump of hours makes many.
constexpr std::size_t kMostKeptBytes = 65536;

}  // namespace

RecordSample SampleOf(const BoardState& state, std::int64_t elapsed) {
  RecordSample sample;
  sample.elapsed = elapsed;
  // What the board reads, its faults included.
  const std::int64_t now = state.faults.used == 0 ? 0 : BoardTime(state);
  std::size_t column = 0;
  for (const ChannelKind kind : kRecordedKinds) {
    for (int i = 0; i < ChannelOf(kind).count; ++i) {
      sample.values[column++] = ReadChannel(state, kind, i, now);
    }
  }
  return sample;
}

bool Knows(RecordSource source, ChannelKind kind) {
  return source == RecordSource::SimulatedBoard || kind == ChannelKind::AnalogInput ||
         kind == ChannelKind::DigitalInput;
}

std::string RecordHeader(RecordSource source) {
  std::string line = "t_s";
  for (const ChannelKind kind : kRecordedKinds) {
    if (kind == ChannelKind::Counter) continue;
    const ChannelRange& range = ChannelOf(kind);
    for (int i = 0; i < range.count; ++i) {
      line.append(",").append(range.word).append(std::to_string(i + kFirstChannel));
    }
  }
  if (source == RecordSource::ServedBoard) line.append(",").append(kPollColumn);
  return line + "\n";
}

std::string RecordLine(const RecordSample& sample, RecordSource source) {
  std::string line = SecondsText(sample.elapsed);
  std::size_t column = 0;
  for (const ChannelKind kind : kRecordedKinds) {
    for (int i = 0; i < ChannelOf(kind).count; ++i, ++column) {
      if (kind == ChannelKind::Counter) continue;
      line.append(",");
      if (const std::optional<std::int32_t>& value = sample.values[column]) {
        line.append(std::to_string(*value));
      }
    }
  }
  if (source == RecordSource::ServedBoard) line.append(",").append(sample.poll);
  return line + "\n";
}

RecordWriter::RecordWriter(std::FILE* out, RecordSource source, RecordFormat format)
    : out_(out),
      source_(source),
      vcd_(format == RecordFormat::Vcd ? std::make_unique<VcdRecord>(source) : nullptr) {}

RecordWriter::~RecordWriter() = default;

std::string RecordWriter::Begin() {
  lines_ = vcd_ ? vcd_->Header() : RecordHeader(source_);
  return Flush();
}

std::string RecordWriter::Put(const RecordSample& sample) {
  lines_ += vcd_ ? vcd_->Changes(sample) : RecordLine(sample, source_);
  return lines_.size() > kMostKeptBytes ? Flush() : std::string();
}

std::string RecordWriter::End(std::int64_t elapsed) {
  if (vcd_) lines_ += vcd_->End(elapsed);
  return Flush();
}

std::string RecordWriter::Flush() {
  errno = 0;
  const bool written = std::fwrite(lines_.data(), 1, lines_.size(), out_) == lines_.size();
  lines_.clear();
  if (written && std::fflush(out_) == 0) return {};
  return "cannot write the record: " + std::string(std::strerror(errno != 0 ? errno : EIO));
}

std::string RecordBoard(std::FILE* out, const RecordOptions& options) {
  BoardState seen;
  if (const StateStatus status = ReadBoardState(seen); !status.ok()) {
    return DescribeStateProblem(status);
  }
  const std::int64_t start = BoardTime(seen);
  std::int64_t next = 0;  // the next line's time from the start
  RecordWriter writer(out, RecordSource::SimulatedBoard, options.format);
  if (std::string problem = writer.Begin(); !problem.empty()) return problem;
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
    // The lines up to board time now: the inputs at their own times, from the board as last
    // seen; the line at now itself from the board now.
    while (start + next <= BoardTime(now) && (!options.lasting || next <= *options.lasting)) {
      BoardState then = start + next == BoardTime(now) ? now : seen;
      if (start + next != BoardTime(now)) SettleBoard(then, start + next);
      if (std::string problem = writer.Put(SampleOf(then, next)); !problem.empty()) {
        return problem;
      }
      next += options.every;
      // A stop is looked for at each write of a long run of lines.
      if (!writer.Holding() && (stopped = platform::WaitForStopRequest(0))) break;
    }
    seen = now;
    if (std::string problem = writer.Flush(); !problem.empty()) return problem;
    if (stopped || (options.lasting && next > *options.lasting)) break;
  } while (!platform::WaitForStopRequest(kLookMilliseconds));
  // A VCD holds only changes: its last time says how long the record looked at the board.
  return writer.End(next);
}
