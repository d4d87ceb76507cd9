// The board's series files: the points of a recorded series (Shape::File) kept beside the
// state, in "<state>.series-<checksum>.bin", so that the state stays small however long the
// series. A file is written once, under a name its checksum gives, and never rewritten; two
// inputs with the same series share it, and a file that no state names is removed.
//
// A file is read a record at a time at its offset, never loaded whole: a value is found by a
// binary search, and the edges over any interval from two records, each in O(log n).
//
// Its bytes, every number little-endian:
//   [0, 8)    "z8055srs"
//   [8, 12)   the format's version, 1
//   [12, 16)  the size of a record, 24
//   [16, 24)  the point count, 1 to kMostSeriesPoints
//   [24, 32)  the checksum: FNV-1a 64 of the records' bytes
//   then a record per point, from the first:
//     at     int64   microseconds from the first point: 0 first, then going up
//     value  int64   thousandths of a code
//     rises  uint64  the rising edges of a digital input following the series, from its first
//                    point up to this one
//
// What is checked when: the header (name, version, size, count and checksum as the state
// says), the first point and the last (a loop's period is longer than its time) whenever the
// board's state is read, for each input that replays the file; the order of the times each
// lookup passes through; every byte against the checksum when `z8055-sim signal` would reuse
// a file and when `z8055-sim show` shows the board (VerifyBoardSeries), since reading all of
// a day's series at every call of the device library would cost the host its speed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/StateFile.h"
#include "simboard/BoardFiles.h"
#include "simboard/BoardState.h"

inline constexpr std::size_t kSeriesHeaderSize = 32;
inline constexpr std::size_t kSeriesRecordSize = 24;

// The size of the file of a series of `count` points.
constexpr unsigned long long SeriesFileSize(std::int64_t count) {
  return kSeriesHeaderSize + static_cast<unsigned long long>(count) * kSeriesRecordSize;
}
// The largest series file: kMostSeriesPoints points, 240 MB.
inline constexpr unsigned long long kMostSeriesFileBytes = SeriesFileSize(kMostSeriesPoints);

// An open series file of the board's.
class SeriesFile {
 public:
  // Record `index`, 0 to count - 1; false when it cannot be read.
  bool ReadRecord(std::int64_t index, SeriesRecord& record) const;
  // A lookup that sees the file damaged says so: the board's store then refuses the state
  // (SeriesDamageSeen) rather than answer with a guess.
  void NoteDamage() const { damaged = true; }

  std::uint64_t checksum = 0;
  std::int64_t count = 0;
  std::int64_t lastAt = 0;  // the last point's time
  platform::ReadOnlyFile file;
  mutable std::atomic<bool> damaged = false;
};

// "<state>.series-<16 hex digits>.bin"; false when it does not fit in `capacity`.
bool SeriesFilePath(const char* statePath, std::uint64_t checksum, char* out, std::size_t capacity);

// Writes the file's bytes for `points` (times from 0 up) to `out`, which has room for
// SeriesFileSize(count) bytes; answers the checksum.
std::uint64_t FormatSeriesFile(const SeriesPoint* points, std::int64_t count, char* out);

// Opens the files the state's signals name, for FindSeries, each checked as the header above
// says: SeriesMissing or SeriesDamaged when one is missing or damaged, with the system's
// reason when it cannot be read. A state without a series opens nothing.
StateStatus OpenBoardSeries(const char* statePath, const BoardState& state);
// The open file with `checksum`, or nullptr when OpenBoardSeries did not open it.
const SeriesFile* FindSeries(std::uint64_t checksum);
// Closes the open file with `checksum`, so that a damaged one can be replaced: Windows
// refuses to rename over a file this process holds open.
void CloseSeries(std::uint64_t checksum);
// Whether a lookup in a file the state names has seen it damaged since it was opened.
bool SeriesDamageSeen(const BoardState& state);

// Reads every record of the files the state names: SeriesDamaged when a checksum, a time or a
// count of edges is not what it should be. O(n): for the commands, never for a device call.
StateStatus VerifyBoardSeries(const char* statePath, const BoardState& state);
// Whether the file at `path` is a whole, undamaged series file with `checksum`.
bool SeriesFileIntact(const char* path, std::uint64_t checksum);

// The checksums of the series a state names.
struct SeriesNames {
  std::uint64_t checksums[kAnalogInputs + kDigitalInputs] = {};
  int count = 0;

  bool Holds(std::uint64_t checksum) const;
};
SeriesNames SeriesNamedBy(const BoardState& state);
// Removes the files of `before` that `after` names no more. A file that cannot be removed
// stays, unused.
void RemoveUnusedSeries(const char* statePath, const SeriesNames& before, const BoardState& after);
