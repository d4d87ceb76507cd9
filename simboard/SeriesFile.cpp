// The board's series files: written, opened, looked up and removed.
#include "simboard/SeriesFile.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string_view>
#include <thread>

#include "simboard/BoundedText.h"

namespace {

constexpr std::string_view kSeriesMagic = "z8055srs";
constexpr std::uint32_t kSeriesVersion = 1;
constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325u;
constexpr std::uint64_t kFnvPrime = 0x100000001B3u;

// The files this process has open, one place per series: a place keeps the series it was
// opened for (closed and opened again when found damaged), so that a lookup in another thread
// of a long-running process (the panel's server) never reads another series through it. Only
// past this many series in a process's life is a place that the state read now does not name
// taken for another.
constexpr int kOpenSeries = 32;

// The places are made when a state first names a series and never destroyed (the system
// closes their files with the process), and guarded by a lock of an atomic flag rather than
// the C++ library's mutex: a board without series, the usual one, then costs its host nothing
// for them, neither the places' making and destruction nor the exception handling that the
// mutex's error path brings into the library's loading.
alignas(SeriesFile) unsigned char g_placeBytes[kOpenSeries * sizeof(SeriesFile)];
SeriesFile* g_places = nullptr;
std::atomic_flag g_placesBusy;

// Holds the places for the lifetime of the object: another thread waits, yielding, for at
// most one record's read.
class PlacesHeld {
 public:
  PlacesHeld() {
    while (g_placesBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~PlacesHeld() { g_placesBusy.clear(std::memory_order_release); }
  PlacesHeld(const PlacesHeld&) = delete;
  PlacesHeld& operator=(const PlacesHeld&) = delete;
};

// The places, made at the first call; with the places held.
std::span<SeriesFile> Places() {
  if (g_places == nullptr) {
    for (int i = 0; i < kOpenSeries; ++i) new (g_placeBytes + i * sizeof(SeriesFile)) SeriesFile;
    g_places = std::launder(reinterpret_cast<SeriesFile*>(g_placeBytes));
  }
  return {g_places, kOpenSeries};
}

// The open place of `checksum`, or nullptr; with the places held.
SeriesFile* Find(std::uint64_t checksum) {
  for (SeriesFile& open : Places()) {
    if (open.file.open() && open.checksum == checksum) return &open;
  }
  return nullptr;
}

// The place to open `checksum` in: its own, closed since; else one never used; else a closed
// one; else one that `named` does not hold. With the places held.
SeriesFile& PlaceFor(std::uint64_t checksum, const SeriesNames& named) {
  for (SeriesFile& open : Places()) {
    if (open.checksum == checksum) return open;
  }
  SeriesFile* closed = nullptr;
  SeriesFile* unnamed = nullptr;
  for (SeriesFile& open : Places()) {
    if (open.checksum == 0 && !open.file.open()) return open;
    if (closed == nullptr && !open.file.open()) closed = &open;
    if (unnamed == nullptr && !named.Holds(open.checksum)) unnamed = &open;
  }
  // A state names at most a series per input, far fewer than the places: one is unnamed.
  if (closed != nullptr) return *closed;
  return unnamed != nullptr ? *unnamed : Places().front();
}

// Records read at a time when a whole file is verified.
constexpr int kVerifiedRecords = 256;

std::uint64_t Fnv(std::uint64_t hash, const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kFnvPrime;
  }
  return hash;
}

void PutNumber(char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetNumber(const char* in, int bytes) {
  // A lookup reads dozens of numbers at every device call: on a little-endian system, the
  // usual one, they are copied as they are.
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t copied = 0;
    std::memcpy(&copied, in, static_cast<std::size_t>(bytes));
    return copied;
  }
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(in[i]);
  return value;
}

SeriesRecord DecodeRecord(const char* bytes) {
  return {static_cast<std::int64_t>(GetNumber(bytes, 8)),
          static_cast<std::int64_t>(GetNumber(bytes + 8, 8)), GetNumber(bytes + 16, 8)};
}

StateStatus Problem(StateProblem problem, platform::SystemError error = platform::kNoError) {
  return {problem, error};
}

// Opens the file of `checksum` into `into` and checks its header and first point against
// what the state says of it.
StateStatus OpenChecked(const char* path, std::uint64_t checksum, std::int64_t count,
                        SeriesFile& into) {
  into.checksum = 0;
  into.damaged = false;
  switch (into.file.Open(path)) {
    case platform::ReadResult::Read:
      break;
    case platform::ReadResult::Missing:
      return Problem(StateProblem::SeriesMissing);
    case platform::ReadResult::NotRegular:
      return Problem(StateProblem::SeriesDamaged, platform::kNotRegular);
    case platform::ReadResult::Failed:
    case platform::ReadResult::TooLarge:
      return Problem(StateProblem::SeriesDamaged, into.file.error());
  }
  char header[kSeriesHeaderSize + kSeriesRecordSize];
  const bool whole =
      into.file.size() == SeriesFileSize(count) && into.file.ReadAt(0, header, sizeof header) &&
      std::string_view(header, kSeriesMagic.size()) == kSeriesMagic &&
      GetNumber(header + 8, 4) == kSeriesVersion &&
      GetNumber(header + 12, 4) == kSeriesRecordSize &&
      GetNumber(header + 16, 8) == static_cast<std::uint64_t>(count) &&
      GetNumber(header + 24, 8) == checksum && DecodeRecord(header + kSeriesHeaderSize).at == 0 &&
      DecodeRecord(header + kSeriesHeaderSize).rises == 0;
  // The last point bounds what a state may say of the series (a loop's period).
  char last[kSeriesRecordSize];
  const bool ends = whole && into.file.ReadAt(SeriesFileSize(count - 1), last, sizeof last) &&
                    (count == 1 ? DecodeRecord(last).at == 0 : DecodeRecord(last).at > 0);
  if (!ends) {
    into.file.Close();
    return Problem(StateProblem::SeriesDamaged);
  }
  into.checksum = checksum;
  into.count = count;
  into.lastAt = DecodeRecord(last).at;
  return {};
}

// Whether what the state says of `signal`'s series holds of its open file: the same count of
// points, and a loop that begins again only after the last point. A state edited by hand
// could say otherwise, and its series would replay as no file holds it.
bool Fits(const SeriesFile& open, const Signal& signal) {
  return open.count == signal.count && (!signal.loops || signal.period > open.lastAt);
}

// Calls `each` with every series signal of the state.
template <typename Each>
void ForEachSeries(const BoardState& state, Each each) {
  for (const Signal& signal : state.analogSignals) {
    if (signal.shape == Shape::File) each(signal);
  }
  for (const Signal& signal : state.digitalSignals) {
    if (signal.shape == Shape::File) each(signal);
  }
}

}  // namespace

bool SeriesFile::ReadRecord(std::int64_t index, SeriesRecord& record) const {
  if (index < 0 || index >= count) return false;
  char bytes[kSeriesRecordSize];
  const PlacesHeld held;
  if (!file.ReadAt(SeriesFileSize(index), bytes, sizeof bytes)) return false;
  record = DecodeRecord(bytes);
  return true;
}

bool SeriesFilePath(const char* statePath, std::uint64_t checksum, char* out,
                    std::size_t capacity) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  char hex[17];
  for (int i = 0; i < 16; ++i) hex[i] = kDigits[(checksum >> (60 - 4 * i)) & 0xF];
  hex[16] = '\0';
  BoundedText path(out, capacity);
  path.Append(statePath).Append(".series-").Append(hex).Append(".bin");
  return path.complete();
}

std::uint64_t FormatSeriesFile(const SeriesPoint* points, std::int64_t count, char* out) {
  char* record = out + kSeriesHeaderSize;
  std::uint64_t rises = 0;
  for (std::int64_t i = 0; i < count; ++i, record += kSeriesRecordSize) {
    if (i > 0 && SeriesValueOn(points[i].value) && !SeriesValueOn(points[i - 1].value)) ++rises;
    PutNumber(record, static_cast<std::uint64_t>(points[i].at), 8);
    PutNumber(record + 8, static_cast<std::uint64_t>(points[i].value), 8);
    PutNumber(record + 16, rises, 8);
  }
  const std::uint64_t checksum =
      Fnv(kFnvOffset, out + kSeriesHeaderSize,
          static_cast<std::size_t>(SeriesFileSize(count) - kSeriesHeaderSize));
  std::memcpy(out, kSeriesMagic.data(), kSeriesMagic.size());
  PutNumber(out + 8, kSeriesVersion, 4);
  PutNumber(out + 12, kSeriesRecordSize, 4);
  PutNumber(out + 16, static_cast<std::uint64_t>(count), 8);
  PutNumber(out + 24, checksum, 8);
  return checksum;
}

StateStatus OpenBoardSeries(const char* statePath, const BoardState& state) {
  StateStatus status;
  const SeriesNames named = SeriesNamedBy(state);
  if (named.count == 0) return status;
  const PlacesHeld held;
  // A file found damaged is looked at afresh: `signal` may have written it anew since.
  for (SeriesFile& open : Places()) {
    if (open.damaged) open.file.Close();
  }
  ForEachSeries(state, [&](const Signal& signal) {
    if (!status.ok()) return;
    // A file two inputs share is opened once, and checked against each.
    if (const SeriesFile* open = Find(signal.checksum)) {
      if (!Fits(*open, signal)) status = Problem(StateProblem::SeriesDamaged);
      return;
    }
    char path[kPathCapacity + 32];
    if (!SeriesFilePath(statePath, signal.checksum, path, sizeof path)) {
      status = Problem(StateProblem::PathTooLong);
      return;
    }
    SeriesFile& place = PlaceFor(signal.checksum, named);
    place.file.Close();
    status = OpenChecked(path, signal.checksum, signal.count, place);
    // A place keeps its series, opened or not, until it is taken for another.
    place.checksum = signal.checksum;
    if (status.ok() && !Fits(place, signal)) status = Problem(StateProblem::SeriesDamaged);
  });
  return status;
}

const SeriesFile* FindSeries(std::uint64_t checksum) {
  const PlacesHeld held;
  return Find(checksum);
}

void CloseSeries(std::uint64_t checksum) {
  const PlacesHeld held;
  for (SeriesFile& open : Places()) {
    if (open.checksum == checksum) open.file.Close();
  }
}

bool SeriesDamageSeen(const BoardState& state) {
  bool seen = false;
  ForEachSeries(state, [&](const Signal& signal) {
    const SeriesFile* open = FindSeries(signal.checksum);
    seen = seen || open == nullptr || open->damaged;
  });
  return seen;
}

bool SeriesFileIntact(const char* path, std::uint64_t checksum) {
  SeriesFile file;
  char header[kSeriesHeaderSize];
  platform::ReadOnlyFile probe;
  if (probe.Open(path) != platform::ReadResult::Read || !probe.ReadAt(0, header, sizeof header)) {
    return false;
  }
  const auto count = static_cast<std::int64_t>(GetNumber(header + 16, 8));
  if (count < 1 || count > kMostSeriesPoints || !OpenChecked(path, checksum, count, file).ok()) {
    return false;
  }
  std::uint64_t hash = kFnvOffset;
  std::uint64_t rises = 0;
  SeriesRecord before{};
  char records[kVerifiedRecords * kSeriesRecordSize];
  for (std::int64_t first = 0; first < count; first += kVerifiedRecords) {
    const std::int64_t take = count - first < kVerifiedRecords ? count - first : kVerifiedRecords;
    const auto size = static_cast<std::size_t>(take) * kSeriesRecordSize;
    if (!file.file.ReadAt(SeriesFileSize(first), records, size)) return false;
    hash = Fnv(hash, records, size);
    for (std::int64_t i = 0; i < take; ++i) {
      const SeriesRecord record = DecodeRecord(records + i * kSeriesRecordSize);
      const bool later = first + i == 0 ? record.at == 0 : record.at > before.at;
      if (first + i > 0 && SeriesValueOn(record.value) && !SeriesValueOn(before.value)) ++rises;
      if (!later || record.rises != rises) return false;
      before = record;
    }
  }
  return hash == checksum;
}

StateStatus VerifyBoardSeries(const char* statePath, const BoardState& state) {
  StateStatus status;
  ForEachSeries(state, [&](const Signal& signal) {
    char path[kPathCapacity + 32];
    if (!status.ok()) return;
    if (!SeriesFilePath(statePath, signal.checksum, path, sizeof path)) {
      status = Problem(StateProblem::PathTooLong);
    } else if (!SeriesFileIntact(path, signal.checksum)) {
      SeriesFile probe;
      status = OpenChecked(path, signal.checksum, signal.count, probe);
      if (status.ok()) status = Problem(StateProblem::SeriesDamaged);
    }
  });
  return status;
}

bool SeriesNames::Holds(std::uint64_t checksum) const {
  for (int i = 0; i < count; ++i) {
    if (checksums[i] == checksum) return true;
  }
  return false;
}

SeriesNames SeriesNamedBy(const BoardState& state) {
  SeriesNames names;
  ForEachSeries(state, [&](const Signal& signal) {
    if (!names.Holds(signal.checksum)) names.checksums[names.count++] = signal.checksum;
  });
  return names;
}

void RemoveUnusedSeries(const char* statePath, const SeriesNames& before, const BoardState& after) {
  const SeriesNames kept = SeriesNamedBy(after);
  for (int i = 0; i < before.count; ++i) {
    char path[kPathCapacity + 32];
    if (kept.Holds(before.checksums[i]) ||
        !SeriesFilePath(statePath, before.checksums[i], path, sizeof path)) {
      continue;
    }
    // One that cannot be removed stays unused: no state names it, and nothing reads it.
    platform::RemoveFile(path);
  }
}
