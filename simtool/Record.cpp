/*
 * Writes the board's inputs and outputs as comma-separated lines at a fixed step of board time.
 * The loop polls the board and, at each look, catches up on every step passed since the last one,
 * so lines depend on board time and not on when the polls fall. A failed read or write ends the
 * record with a text; a normal end returns an empty one.
 */
#include "simtool/Record.h"

#include <cerrno>
#include <cstring>

#include "platform/Service.h"
#include "simboard/Settling.h"
#include "simtool/SimText.h"

namespace {

// How often the board is looked at, at most, for a record on the wall clock or on a virtual
// one that others move.
constexpr int kLookMilliseconds = 10;

void AppendValues(std::string& line, const std::int32_t* values, int count) {
  for (int i = 0; i < count; ++i) line.append(",").append(std::to_string(values[i]));
}

void AppendValues(std::string& line, const bool* values, int count) {
  for (int i = 0; i < count; ++i) line.append(values[i] ? ",1" : ",0");
}

void AppendNames(std::string& line, const char* name, int count) {
  for (int i = 1; i <= count; ++i) line.append(",").append(name).append(std::to_string(i));
}

}  // namespace

std::string RecordHeader() {
  std::string line = "t_s";
  AppendNames(line, "ain", kAnalogInputs);
  AppendNames(line, "din", kDigitalInputs);
  AppendNames(line, "aout", kAnalogOutputs);
  AppendNames(line, "dout", kDigitalOutputs);
  return line + "\n";
}

// `elapsed` is in microseconds and not negative: 1500000 gives "1.500000". The groups keep the
// order of RecordHeader, or values would fall under the wrong names.
std::string RecordLine(const BoardState& state, std::int64_t elapsed) {
  char seconds[40];
  std::snprintf(seconds, sizeof seconds, "%lld.%06lld", static_cast<long long>(elapsed / 1000000),
                static_cast<long long>(elapsed % 1000000));
  std::string line = seconds;
  AppendValues(line, state.analogInputs, kAnalogInputs);
  AppendValues(line, state.digitalInputs, kDigitalInputs);
  AppendValues(line, state.analogOutputs, kAnalogOutputs);
  AppendValues(line, state.digitalOutputs, kDigitalOutputs);
  return line + "\n";
}

std::string RecordBoard(std::FILE* out, const RecordOptions& options) {
  const auto write = [out](const std::string& text) {
    // Cleared so that an older error is not reported; EIO stands in when the failure sets none.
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
  std::int64_t next = 0;  // the next line's time from the start
  if (std::string problem = write(RecordHeader()); !problem.empty()) return problem;
  platform::PrepareStopRequests();
  do {
    BoardState now;
    if (const StateStatus status = ReadBoardState(now); !status.ok()) {
      return DescribeStateProblem(status);
    }
    std::string lines;
    // The lines up to board time now: the inputs at their own times, from the board as last
    // seen; the line at now itself from the board now.
    while (start + next <= BoardTime(now) && (!options.lasting || next <= *options.lasting)) {
      // A copy, so that settling it leaves `seen` as it was read for the next line.
      BoardState then = start + next == BoardTime(now) ? now : seen;
      if (start + next != BoardTime(now)) SettleBoard(then, start + next);
      lines += RecordLine(then, next);
      // `every` must be above zero, or `next` would never pass the board's time.
      next += options.every;
      if (lines.size() > 65536) {
        if (std::string problem = write(lines); !problem.empty()) return problem;
        lines.clear();
        // A far jump of the clock can mean many lines, so a stop is looked for here too, without
        // waiting.
        if (platform::WaitForStopRequest(0)) return {};
      }
    }
    seen = now;
    if (std::string problem = write(lines); !problem.empty()) return problem;
    // With `every` 400000 and `lasting` 1000000, lines come at 0, 400000 and 800000; `next` is
    // then 1200000 and the record ends.
    if (options.lasting && next > *options.lasting) return {};
  } while (!platform::WaitForStopRequest(kLookMilliseconds));
  return {};
}
