// A record as a value change dump (VCD, IEEE 1364 section 18), as `z8055-sim record --format
// vcd` writes it for waveform viewers, and read back by `signal ... file` as a series.
//
// Written: board microseconds from the start of the record, every channel of the board in one
// scope, named as the record's CSV columns, the counters after the digital inputs:
//   $timescale 1 us $end
//   $scope module z8055 $end
//   $var real 64 ! ain1 $end
//   ...
//   $var wire 1 # din1 $end
//   ...
//   $upscope $end
//   $enddefinitions $end
//   #0
//   $dumpvars
//   r128 !
//   0#
//   ...
//   $end
//   #125000
//   1#
//   ...
//   #2125000
// Digital channels are one-bit wires (0 or 1); analog channels and counters are reals holding
// whole codes (`r128 !`). GTKWave draws the reals as analog traces; sigrok's VCD input of
// libsigrok 0.5 (Debian 12's sigrok-cli and PulseView) reads the wires and skips the reals,
// where a vector value (`b1010 !`) would end its reading of the whole file. After the first
// dump a time is written only where a value changed, and the time after the record's last
// look ends the file, so that a record stopped at any moment is whole and says how long it
// ran.
//
// A served board's record declares only the channels its poll reads (the inputs), and a
// one-bit `poll`, 1 while the polls are answered and 0 from a failed one on: a channel then
// keeps its last value until a poll answers again, and one that no poll has read yet has no
// value until its first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/Channels.h"
#include "simboard/Signals.h"
#include "simtool/bench/Record.h"

// A VCD record: its header, then what changed at each time the board is looked at.
class VcdRecord {
 public:
  explicit VcdRecord(RecordSource source) : source_(source) {}

  // The declarations, up to and with "$enddefinitions $end", each line with its line end.
  std::string Header() const;

  // The lines for `sample`: at the first call every value, under $dumpvars; later, the time
  // and the values that changed, or nothing when none did.
  std::string Changes(const RecordSample& sample);

  // The line that ends the record at `elapsed`, the time it would have looked at the board
  // next: the values last written hold for one interval, as a sampled record's last line
  // does (and sigrok draws the values of a file's last time not at all).
  std::string End(std::int64_t elapsed) const;

 private:
  RecordSource source_;
  std::vector<std::optional<std::int32_t>> last_;  // by channel in kChannels' order
  bool answered_ = true;                           // a served board's last poll
  std::int64_t written_ = -1;                      // the last time written
};

// Whether `text` is a VCD rather than a CSV series: its first character after blanks is '$'
// (a VCD's first section), where a series begins with t_s.
bool IsVcd(std::string_view text);

// The deepest nesting of $scope a VCD may have: more is a hostile file, not a design.
inline constexpr int kMostVcdScopes = 32;

// Reads as a series the value changes of the signal `column` names in the VCD `text` (its
// reference name, as `$var wire 1 # din1 $end` names din1; the first signal declared when
// empty), in codes of `range`: a point at each time its value changes, times from its first
// change on. The times must be whole microseconds and never go back; a one-bit signal gives 0
// or 1, a vector its binary value, a real its value; an unknown value (x or z) is refused.
// At most kMostSeriesPoints points. `lasting`, where given, gets how long the dump lasts from
// the first change to its last time, which a record writes one interval after its last look.
// Answers what is wrong ("PATH line 7: ..."), or an empty text; `path` names the file in the
// answer only.
std::string ReadVcdSeries(const std::string& path, std::string_view text, std::string_view column,
                          const ChannelRange& range, std::vector<SeriesPoint>& points,
                          std::int64_t* lasting = nullptr);
