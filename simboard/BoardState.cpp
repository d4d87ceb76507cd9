// The simulated board's state.
#include "simboard/BoardState.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/StateFile.h"

namespace {

constexpr const char* kMagic = "z8055-sim-state";
constexpr int kVersion = 1;
constexpr const char* kFileName = "z8055-board";
constexpr std::size_t kPathCapacity = 4096;

struct Paths {
  char state[kPathCapacity];
  char lock[kPathCapacity + 8];  // "<state>.lock"
};

StateStatus FindPaths(Paths& paths) {
  const StateStatus found = BoardStatePath(paths.state, sizeof paths.state);
  if (!found.ok()) return found;
  std::snprintf(paths.lock, sizeof paths.lock, "%s.lock", paths.state);
  return {};
}

StateStatus Problem(StateProblem problem, platform::SystemError error = platform::kNoError) {
  return {problem, error};
}

// Reads one line "name v1 v2 ..." of `count` integers from `lowest` to `highest`.
class LineReader {
 public:
  LineReader(const char* text, std::size_t size) : at_(text), end_(text + size) {}

  bool Read(const char* name, std::int32_t* values, int count, long long lowest,
            long long highest) {
    const std::size_t length = std::strlen(name);
    if (static_cast<std::size_t>(end_ - at_) <= length || std::memcmp(at_, name, length) != 0) {
      return false;
    }
    at_ += length;
    for (int i = 0; i < count; ++i) {
      if (at_ == end_ || *at_ != ' ') return false;
      ++at_;
      long long value = 0;
      if (!ReadInteger(value) || value < lowest || value > highest) return false;
      values[i] = static_cast<std::int32_t>(value);
    }
    if (at_ == end_ || *at_ != '\n') return false;
    ++at_;
    return true;
  }

  bool AtEnd() const { return at_ == end_; }

 private:
  bool ReadInteger(long long& value) {
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    const char* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9' && at_ - start < 11) {
      value = value * 10 + (*at_++ - '0');
    }
    if (negative) value = -value;
    return at_ != start;
  }

  const char* at_;
  const char* end_;
};

template <int Count>
bool ReadSwitches(LineReader& reader, const char* name, bool (&switches)[Count]) {
  std::int32_t values[Count];
  if (!reader.Read(name, values, Count, 0, 1)) return false;
  for (int i = 0; i < Count; ++i) switches[i] = values[i] != 0;
  return true;
}

int AppendSwitches(char* out, std::size_t capacity, const char* name, const bool* switches,
                   int count) {
  int length = std::snprintf(out, capacity, "%s", name);
  for (int i = 0; i < count; ++i) {
    length += std::snprintf(out + length, capacity - static_cast<std::size_t>(length), " %d",
                            switches[i] ? 1 : 0);
  }
  length += std::snprintf(out + length, capacity - static_cast<std::size_t>(length), "\n");
  return length;
}

StateStatus Load(const Paths& paths, BoardState& state, bool& missing) {
  char text[kStateTextCapacity];
  std::size_t size = 0;
  platform::SystemError error = platform::kNoError;
  missing = false;
  switch (platform::ReadWholeFile(paths.state, text, sizeof text, size, error)) {
    case platform::ReadResult::Read:
      return Problem(ParseBoardState(text, size, state));
    case platform::ReadResult::Missing:
      missing = true;
      state = BoardState{};
      return {};
    case platform::ReadResult::TooLarge: {
      BoardState ignored;
      const StateProblem problem = ParseBoardState(text, size, ignored);
      return Problem(problem == StateProblem::None ? StateProblem::Damaged : problem);
    }
    case platform::ReadResult::NotRegular:
      return Problem(StateProblem::NotRegular);
    case platform::ReadResult::Failed:
      break;
  }
  return Problem(StateProblem::Unreadable, error);
}

// The lock file's record of a failed write: "write-error " and the system's error code, or
// blanks when no write failed since the last one that succeeded.
constexpr std::string_view kWriteErrorWord = "write-error ";

platform::SystemError RecordedWriteError(const platform::FileLock& lock) {
  char record[platform::FileLock::kRecordSize];
  if (!lock.ReadRecord(record) ||
      std::string_view(record, sizeof record).find(kWriteErrorWord) != 0) {
    return platform::kNoError;
  }
  int error = platform::kNoError;
  std::from_chars(record + kWriteErrorWord.size(), record + sizeof record, error);
  return error;
}

void RecordWriteError(platform::FileLock& lock, platform::SystemError error) {
  char record[platform::FileLock::kRecordSize];
  std::memset(record, ' ', sizeof record);
  if (error != platform::kNoError) {
    std::memcpy(record, kWriteErrorWord.data(), kWriteErrorWord.size());
    std::to_chars(record + kWriteErrorWord.size(), record + sizeof record - 1, error);
  }
  record[sizeof record - 1] = '\n';
  lock.WriteRecord(record);
}

// Writes the state; a failure is recorded in the lock file for every later call to see, and
// a success clears what was recorded.
StateStatus Store(const Paths& paths, const BoardState& state, platform::FileLock& lock,
                  platform::SystemError recorded) {
  char text[kStateTextCapacity];
  const std::size_t size = FormatBoardState(state, text);
  const platform::SystemError error = platform::ReplaceFileAtomically(paths.state, text, size);
  if (error != platform::kNoError) {
    RecordWriteError(lock, error);
    return Problem(StateProblem::NotWritable, error);
  }
  if (recorded != platform::kNoError) RecordWriteError(lock, platform::kNoError);
  return {};
}

// Creates the folder of the state file; the rest of the path is the file name.
platform::SystemError MakeFolderOf(const char* path) {
  char folder[kPathCapacity];
  // Either separator: a path may come from the user with '/' on Windows too.
  const char* slash = std::strrchr(path, platform::kPathSeparator);
  if (const char* other = std::strrchr(path, '/'); other != nullptr && other > slash) slash = other;
  if (slash == nullptr || slash == path) return platform::kNoError;
  const auto length = static_cast<std::size_t>(slash - path);
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return platform::MakeDirectories(folder);
}

// What sits at the state path, judged before anything is opened or created beside it: only a
// regular file of the user's, or nothing, is a place for the board.
StateStatus CheckStatePath(const Paths& paths) {
  const platform::Entry entry = platform::InspectEntry(paths.state);
  switch (entry.kind) {
    case platform::EntryKind::Missing:
      return {};
    case platform::EntryKind::Regular:
      return entry.ownedByUser ? StateStatus{} : Problem(StateProblem::NotOwned);
    case platform::EntryKind::Link:
      return Problem(StateProblem::Link);
    case platform::EntryKind::Directory:
      return Problem(StateProblem::Directory);
    case platform::EntryKind::Other:
      return Problem(StateProblem::NotRegular);
    case platform::EntryKind::Unknown:
      break;
  }
  return Problem(StateProblem::Unreadable, entry.error);
}

StateStatus LockStatus(const platform::FileLock& lock) {
  if (lock.held()) return {};
  if (lock.error() == platform::kTimedOut) return Problem(StateProblem::Busy, lock.error());
  return Problem(StateProblem::LockUnusable, lock.error());
}

// Runs `work` on the state's paths with the lock held. The folder is created only when the
// lock file cannot be opened for want of it, so a run pays for no mkdir once it exists.
template <typename Work>
StateStatus Locked(Work work) {
  Paths paths;
  if (const StateStatus found = FindPaths(paths); !found.ok()) return found;
  if (const StateStatus place = CheckStatePath(paths); !place.ok()) return place;
  platform::FileLock first(paths.lock, kLockWaitMilliseconds);
  if (first.held()) return work(paths, first);
  if (!platform::IsMissingError(first.error())) return LockStatus(first);
  if (const platform::SystemError error = MakeFolderOf(paths.state); error != platform::kNoError) {
    return Problem(StateProblem::NotWritable, error);
  }
  platform::FileLock second(paths.lock, kLockWaitMilliseconds);
  if (!second.held()) return LockStatus(second);
  return work(paths, second);
}

StateStatus Transact(StateChange change, void* context, BoardState* copy, bool acknowledge) {
  return Locked([&](const Paths& paths, platform::FileLock& lock) -> StateStatus {
    BoardState state;
    bool missing = false;
    if (const StateStatus loaded = Load(paths, state, missing); !loaded.ok()) return loaded;
    if (const platform::SystemError error = platform::CheckReplaceable(paths.state);
        error != platform::kNoError) {
      return Problem(StateProblem::NotWritable, error);
    }
    const platform::SystemError recorded = RecordedWriteError(lock);
    if (recorded != platform::kNoError && !acknowledge) {
      return Problem(StateProblem::WriteFailed, recorded);
    }
    const bool changed = change != nullptr && change(state, context);
    if (copy != nullptr) *copy = state;
    if (missing || changed || recorded != platform::kNoError) {
      return Store(paths, state, lock, recorded);
    }
    return {};
  });
}

}  // namespace

std::size_t FormatBoardState(const BoardState& state, char* out) {
  const std::size_t capacity = kStateTextCapacity;
  int length =
      std::snprintf(out, capacity, "%s %d\nplugged %d\nanalog-inputs %d %d\n", kMagic, kVersion,
                    state.plugged ? 1 : 0, state.analogInputs[0], state.analogInputs[1]);
  length += AppendSwitches(out + length, capacity - static_cast<std::size_t>(length),
                           "digital-inputs", state.digitalInputs, kDigitalInputs);
  length += std::snprintf(out + length, capacity - static_cast<std::size_t>(length),
                          "counters %d %d\nanalog-outputs %d %d\n", state.counters[0],
                          state.counters[1], state.analogOutputs[0], state.analogOutputs[1]);
  length += AppendSwitches(out + length, capacity - static_cast<std::size_t>(length),
                           "digital-outputs", state.digitalOutputs, kDigitalOutputs);
  return static_cast<std::size_t>(length);
}

bool BeginsLikeBoardState(const char* text, std::size_t size) {
  const std::size_t magicLength = std::strlen(kMagic);
  return size > magicLength && std::memcmp(text, kMagic, magicLength) == 0 &&
         text[magicLength] == ' ';
}

StateProblem ParseBoardState(const char* text, std::size_t size, BoardState& state) {
  if (!BeginsLikeBoardState(text, size)) return StateProblem::NotOurs;
  LineReader reader(text, size);
  std::int32_t version = 0;
  if (!reader.Read(kMagic, &version, 1, 0, INT32_MAX)) return StateProblem::Damaged;
  if (version != kVersion) return StateProblem::OtherVersion;

  constexpr long long kLowest = INT32_MIN;
  constexpr long long kHighest = INT32_MAX;
  BoardState read;
  std::int32_t plugged = 0;
  const bool complete =
      reader.Read("plugged", &plugged, 1, 0, 1) &&
      reader.Read("analog-inputs", read.analogInputs, kAnalogInputs, 0, 255) &&
      ReadSwitches(reader, "digital-inputs", read.digitalInputs) &&
      reader.Read("counters", read.counters, kCounters, 0, kHighest) &&
      reader.Read("analog-outputs", read.analogOutputs, kAnalogOutputs, kLowest, kHighest) &&
      ReadSwitches(reader, "digital-outputs", read.digitalOutputs) && reader.AtEnd();
  if (!complete) return StateProblem::Damaged;
  read.plugged = plugged != 0;
  state = read;
  return StateProblem::None;
}

StateStatus BoardStatePath(char* out, std::size_t capacity) {
  const char* chosen = std::getenv("Z8055_SIM_STATE");
  int length;
  if (chosen != nullptr && chosen[0] != '\0') {
    length = std::snprintf(out, capacity, "%s", chosen);
  } else {
    char folder[kPathCapacity];
    if (!platform::UserStateFolder(folder, sizeof folder)) return Problem(StateProblem::NoLocation);
    length = std::snprintf(out, capacity, "%s%c%s", folder, platform::kPathSeparator, kFileName);
  }
  if (length <= 0 || static_cast<std::size_t>(length) >= capacity) {
    return Problem(StateProblem::PathTooLong);
  }
  return {};
}

StateStatus ReadBoardState(BoardState& state) {
  return Transact(nullptr, nullptr, &state, false);
}

StateStatus UpdateBoardState(StateChange change, void* context, bool acknowledgeWriteFailure) {
  return Transact(change, context, nullptr, acknowledgeWriteFailure);
}

bool CallLogPaths(char* current, char* older, std::size_t capacity) {
  char state[kPathCapacity];
  if (!BoardStatePath(state, sizeof state).ok()) return false;
  const int first = std::snprintf(current, capacity, "%s.log", state);
  const int second = std::snprintf(older, capacity, "%s.log.old", state);
  return first > 0 && second > 0 && static_cast<std::size_t>(second) < capacity;
}

namespace {

// Whether the older log's name may be taken over: nothing there, or an older log of ours.
bool OlderLogReplaceable(const char* path) {
  const platform::Entry entry = platform::InspectEntry(path);
  if (entry.kind == platform::EntryKind::Missing) return true;
  if (entry.kind != platform::EntryKind::Regular || !entry.ownedByUser) return false;
  char begins[32];
  std::size_t size = 0;
  platform::SystemError error = platform::kNoError;
  const platform::ReadResult read =
      platform::ReadWholeFile(path, begins, sizeof begins, size, error);
  const std::size_t header = std::strlen(kCallLogHeader);
  return (read == platform::ReadResult::Read || read == platform::ReadResult::TooLarge) &&
         size >= header && std::memcmp(begins, kCallLogHeader, header) == 0;
}

}  // namespace

void AppendCallLog(const char* entry, std::size_t size) {
  Locked([&](const Paths&, platform::FileLock&) -> StateStatus {
    char current[kPathCapacity + 16];
    char older[kPathCapacity + 16];
    if (!CallLogPaths(current, older, sizeof current)) return {};
    std::size_t after = 0;
    if (platform::AppendToOwnFile(current, kCallLogHeader, entry, size, after) ==
            platform::AppendResult::Appended &&
        after > kCallLogLimitBytes && OlderLogReplaceable(older)) {
      platform::RenameFile(current, older);
    }
    return {};
  });
}

StateStatus ResetBoardState(bool force) {
  return Locked([&](const Paths& paths, platform::FileLock& lock) -> StateStatus {
    char text[kStateTextCapacity];
    std::size_t size = 0;
    platform::SystemError error = platform::kNoError;
    switch (platform::ReadWholeFile(paths.state, text, sizeof text, size, error)) {
      case platform::ReadResult::Missing:
        break;
      case platform::ReadResult::Read:
      case platform::ReadResult::TooLarge:
        if (!force && !BeginsLikeBoardState(text, size)) return Problem(StateProblem::NotOurs);
        break;
      case platform::ReadResult::NotRegular:
        return Problem(StateProblem::NotRegular);
      case platform::ReadResult::Failed:
        return Problem(StateProblem::Unreadable, error);
    }
    // A state file the user made read-only is kept as it is, like any other write.
    if (const platform::SystemError check = platform::CheckReplaceable(paths.state);
        check != platform::kNoError) {
      return Problem(StateProblem::NotWritable, check);
    }
    return Store(paths, BoardState{}, lock, RecordedWriteError(lock));
  });
}
