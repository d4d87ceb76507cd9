// z8055-sim record: the board's inputs and outputs against time, as CSV that a spreadsheet
// opens and that `signal ... file` reads back:
//   t_s,ain1,ain2,din1,din2,din3,din4,din5,aout1,aout2,dout1,...,dout8
//   0.000000,128,64,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0
// t_s counts seconds from the start of the record, with '.' as the decimal mark whatever the
// locale; the values are codes, a digital channel 0 or 1.
//
// A record of the simulated board here counts board seconds. A record of a served board
// (simtool/bench/ServedRecord.h) counts seconds of the wall clock and has one more column,
// poll, which says what became of the line's look at the board:
//   t_s,ain1,...,dout8,poll
//   0.010000,128,64,0,0,1,0,0,,,,,,,,,,,ok
//   0.020000,,,,,,,,,,,,,,,,,,timeout
// The server cannot tell the outputs: their columns are empty on every line. A line whose
// poll is not ok holds no value; `signal ... file` passes over it.
//
// Where a line's values come from (the simulated board, a served one) is kept apart from how
// they are written: each source makes RecordSamples, and the writer turns them into lines.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "device/Channels.h"
#include "simboard/BoardState.h"

// The channels a record holds, in its columns' order, and how many columns they make.
inline constexpr ChannelKind kRecordedKinds[] = {
    ChannelKind::AnalogInput, ChannelKind::DigitalInput, ChannelKind::AnalogOutput,
    ChannelKind::DigitalOutput};
inline constexpr int kRecordedChannels =
    kAnalogInputs + kDigitalInputs + kAnalogOutputs + kDigitalOutputs;

// The header of the column that a served board's record adds, and its word for a poll that
// the board answered.
inline constexpr std::string_view kPollColumn = "poll";
inline constexpr std::string_view kPollAnswered = "ok";

enum class RecordSource { SimulatedBoard, ServedBoard };

// One line of a record: what was seen of the board at `elapsed` microseconds from the start.
struct RecordSample {
  std::int64_t elapsed = 0;
  // In the columns' order; none for a value not known.
  std::array<std::optional<std::int32_t>, kRecordedChannels> values{};
  // A served board's poll: kPollAnswered, or the word for what went wrong.
  std::string_view poll = kPollAnswered;
};

// What the simulated board's state reads at `elapsed`, its faults included.
RecordSample SampleOf(const BoardState& state, std::int64_t elapsed);

// The header line, with its line end.
std::string RecordHeader(RecordSource source);

// One line for `sample`, with its line end.
std::string RecordLine(const RecordSample& sample, RecordSource source);

// Writes a record's lines to a stream, each write flushed so that a record stopped at any
// moment leaves whole lines. Each call answers what went wrong, or an empty text.
class RecordWriter {
 public:
  RecordWriter(std::FILE* out, RecordSource source) : out_(out), source_(source) {}
  std::string Begin();
  // Keeps the line; written with the next Flush, or once many lines are kept.
  std::string Put(const RecordSample& sample);
  std::string Flush();
  // Whether lines are kept that Flush has not written.
  bool Holding() const { return !lines_.empty(); }

 private:
  std::FILE* out_;
  RecordSource source_;
  std::string lines_;
};

struct RecordOptions {
  std::int64_t every = 100000;          // time between lines, in microseconds
  std::optional<std::int64_t> lasting;  // time until the record ends; none: until stopped
};

// Writes lines to `out` at every `every` of board time until `lasting` has passed or the user
// asks to stop. A virtual clock that jumps gets a line at each of the times it passed, with
// the inputs as they were then (the outputs as last seen). Answers what went wrong, or an
// empty text.
std::string RecordBoard(std::FILE* out, const RecordOptions& options);
