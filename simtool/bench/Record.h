// z8055-sim record: the board's inputs and outputs against time, as CSV that a spreadsheet
// opens and that `signal ... file` reads back:
//   t_s,ain1,ain2,din1,din2,din3,din4,din5,aout1,aout2,dout1,...,dout8
//   0.000000,128,64,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0
// t_s counts seconds from the start of the record, with '.' as the decimal mark whatever the
// locale; the values are codes, a digital channel 0 or 1. With --format vcd it writes a value
// change dump of every channel instead, the counters too (simtool/bench/Vcd.h).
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/Channels.h"
#include "simboard/BoardState.h"

// The channels a record holds, in kChannels' order, and how many they are. The CSV's columns
// are all but the counters, which it has never held; a VCD holds every one.
inline constexpr ChannelKind kRecordedKinds[] = {
    ChannelKind::AnalogInput, ChannelKind::DigitalInput, ChannelKind::Counter,
    ChannelKind::AnalogOutput, ChannelKind::DigitalOutput};
inline constexpr int kRecordedChannels =
    kAnalogInputs + kDigitalInputs + kCounters + kAnalogOutputs + kDigitalOutputs;

// The header of the column that a served board's record adds, and its word for a poll that
// the board answered.
inline constexpr std::string_view kPollColumn = "poll";
inline constexpr std::string_view kPollAnswered = "ok";

enum class RecordSource { SimulatedBoard, ServedBoard };
enum class RecordFormat { Csv, Vcd };

// Whether a record from `source` knows the values of channels of `kind`: a served board's
// server reads no output back, and its poll reads no counter.
bool Knows(RecordSource source, ChannelKind kind);

// One line of a record: what was seen of the board at `elapsed` microseconds from the start.
struct RecordSample {
  std::int64_t elapsed = 0;
  // In kRecordedKinds' order; none for a value not known.
  std::array<std::optional<std::int32_t>, kRecordedChannels> values{};
  // A served board's poll: kPollAnswered, or the word for what went wrong.
  std::string_view poll = kPollAnswered;
};

// What the simulated board's state reads at `elapsed`, its faults included.
RecordSample SampleOf(const BoardState& state, std::int64_t elapsed);

// A CSV record's header line, with its line end.
std::string RecordHeader(RecordSource source);

// A CSV record's line for `sample`, with its line end.
std::string RecordLine(const RecordSample& sample, RecordSource source);

class VcdRecord;

// Writes a record's lines to a stream, each write flushed so that a record stopped at any
// moment leaves whole lines. Each call answers what went wrong, or an empty text.
class RecordWriter {
 public:
  RecordWriter(std::FILE* out, RecordSource source, RecordFormat format);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  std::string Begin();
  // Keeps the line; written with the next Flush, or once many lines are kept.
  std::string Put(const RecordSample& sample);
  std::string Flush();
  // Ends the record at `elapsed`, the time it would have looked at the board next, and
  // writes what is kept: a VCD says there how long the record looked.
  std::string End(std::int64_t elapsed);
  // Whether lines are kept that Flush has not written.
  bool Holding() const { return !lines_.empty(); }

 private:
  std::FILE* out_;
  RecordSource source_;
  std::unique_ptr<VcdRecord> vcd_;  // none for a CSV
  std::string lines_;
};

struct RecordOptions {
  RecordFormat format = RecordFormat::Csv;
  std::int64_t every = 100000;          // time between lines, in microseconds
  std::optional<std::int64_t> lasting;  // time until the record ends; none: until stopped
};

// Writes lines to `out` at every `every` of board time until `lasting` has passed or the user
// asks to stop. A virtual clock that jumps gets a line at each of the times it passed, with
// the inputs as they were then (the outputs as last seen). A VCD gets the changes at those
// times, and its last time looked at when it ends. Answers what went wrong, or an empty text.
std::string RecordBoard(std::FILE* out, const RecordOptions& options);
