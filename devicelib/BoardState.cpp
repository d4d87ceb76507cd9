// The simulated board's state.
#include "devicelib/BoardState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/StateFile.h"

namespace {

// Keeps a board's state as a short text file and guards access to it with a lock file beside it.
// Reading and updating both run through Transact, which finds the paths, makes the folder, takes
// the lock, loads and parses the text, lets a callback change the state and stores the result.
// Resetting takes the same path and lock but skips the load, so a file that does not parse cannot
// stop it. FormatBoardState and ParseBoardState are two halves of one format and must agree on
// names, order and ranges.
constexpr const char* kMagic = "z8055-sim-state";
constexpr int kVersion = 1;
constexpr const char* kFileName = "z8055-board";
constexpr std::size_t kPathCapacity = 4096;

struct Paths {
  char state[kPathCapacity];
  char lock[kPathCapacity];
};

// Adding ".lock" takes five more characters, so a state path longer than 4090 characters fails
// here even though it fits its own buffer.
bool FindPaths(Paths& paths) {
  if (!BoardStatePath(paths.state, sizeof paths.state)) return false;
  const int length = std::snprintf(paths.lock, sizeof paths.lock, "%s.lock", paths.state);
  return length > 0 && static_cast<std::size_t>(length) < sizeof paths.lock;
}

// Reads one line "name v1 v2 ..." of `count` integers from `lowest` to `highest`.
class LineReader {
 public:
  LineReader(const char* text, std::size_t size) : at_(text), end_(text + size) {}

  // Matches the name, then one space and one number per value, then the newline; a doubled space
  // or a carriage return fails. On failure the position has moved and some values may already be
  // written, so callers read into temporaries and give up at the first false.
  bool Read(const char* name, std::int32_t* values, int count, long long lowest,
            long long highest) {
    const std::size_t length = std::strlen(name);
    // The text must be longer than the name, which keeps memcmp inside the buffer.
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
    // Stopping after 11 digits keeps the value far from overflowing long long while still
    // exceeding any 32-bit number, so the range check in Read can refuse it. A twelfth digit is
    // left over and fails the check for a space or newline.
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9' && at_ - start < 11) {
      value = value * 10 + (*at_++ - '0');
    }
    if (negative) value = -value;
    return at_ != start;
  }

  const char* at_;
  const char* end_;
};

// The array's own size sets how many values the line must hold, and the switches are filled after
// the whole line has been accepted.
template <int Count>
bool ReadSwitches(LineReader& reader, const char* name, bool (&switches)[Count]) {
  std::int32_t values[Count];
  if (!reader.Read(name, values, Count, 0, 1)) return false;
  for (int i = 0; i < Count; ++i) switches[i] = values[i] != 0;
  return true;
}

// Answers the length written without the closing null. snprintf reports the length it wanted, so
// these sums hold only while the text fits the capacity.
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

// Sets `missing` when there is no file and hands back the defaults, so that Transact knows to
// create it.
StateProblem Load(const Paths& paths, BoardState& state, bool& missing) {
  char text[kStateTextCapacity];
  std::size_t size = 0;
  missing = false;
  switch (platform::ReadWholeFile(paths.state, text, sizeof text, size)) {
    case platform::ReadResult::Read:
      return ParseBoardState(text, size, state);
    case platform::ReadResult::Missing:
      missing = true;
      state = BoardState{};
      return StateProblem::None;
    case platform::ReadResult::TooLarge: {
      BoardState ignored;
      // The part that was read is parsed just to name the problem: a foreign file or another
      // version is reported as such. If that part parses without a problem, the file still counts
      // as damaged because of its size.
      const StateProblem problem = ParseBoardState(text, size, ignored);
      return problem == StateProblem::None ? StateProblem::Damaged : problem;
    }
    case platform::ReadResult::Failed:
      break;
  }
  return StateProblem::Unreadable;
}

StateProblem Store(const Paths& paths, const BoardState& state) {
  char text[kStateTextCapacity];
  const std::size_t size = FormatBoardState(state, text);
  return platform::ReplaceFileAtomically(paths.state, text, size) ? StateProblem::None
                                                                  : StateProblem::NotWritten;
}

// Creates the folder of the state file; the rest of the path is the file name.
bool MakeFolderOf(const char* path) {
  char folder[kPathCapacity];
  // Either separator: a path may come from the user with '/' on Windows too.
  const char* slash = std::strrchr(path, platform::kPathSeparator);
  // The later of the two separators wins, so a Windows path mixing both is cut at its last folder.
  if (const char* other = std::strrchr(path, '/'); other != nullptr && other > slash) slash = other;
  // A bare file name or one directly under the root has no folder to create.
  if (slash == nullptr || slash == path) return true;
  const auto length = static_cast<std::size_t>(slash - path);
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return platform::MakeDirectories(folder);
}

// The folder comes before the lock because the lock file lives in it. `lock` is a local that lasts
// until the function returns, so it spans the load, the change and the store. Both `change` and
// `copy` may be null.
StateProblem Transact(StateChange change, void* context, BoardState* copy) {
  Paths paths;
  if (!FindPaths(paths)) return StateProblem::NoLocation;
  if (!MakeFolderOf(paths.state)) return StateProblem::NotWritten;
  const platform::FileLock lock(paths.lock);
  if (!lock.held()) return StateProblem::NotWritten;
  BoardState state;
  bool missing = false;
  const StateProblem problem = Load(paths, state, missing);
  if (problem != StateProblem::None) return problem;
  const bool changed = change != nullptr && change(state, context);
  // The copy is taken before the store, so a caller can have a filled state and still get
  // NotWritten.
  if (copy != nullptr) *copy = state;
  // A missing file is written even when there is no change or the change answers false; an
  // existing one is left alone in those cases.
  return missing || changed ? Store(paths, state) : StateProblem::None;
}

}  // namespace

// The texts are phrases without a capital or full stop because z8055-sim puts them inside a
// sentence.
const char* DescribeProblem(StateProblem problem) {
  switch (problem) {
    case StateProblem::None:
      return "no problem";
    case StateProblem::NoLocation:
      return "there is no place for it: set Z8055_SIM_STATE, XDG_STATE_HOME or HOME";
    case StateProblem::Unreadable:
      return "the file cannot be read";
    case StateProblem::NotOurs:
      return "the file is not a board state";
    case StateProblem::OtherVersion:
      return "the file is a board state of another version";
    case StateProblem::Damaged:
      return "the file is truncated or damaged";
    case StateProblem::NotWritten:
      return "the state cannot be written";
  }
  return "unknown problem";
}

// `out` must have room for kStateTextCapacity bytes. With eleven characters for every integer the
// text comes to 195 bytes, well below 512; a longer format has to stay below it too, as nothing
// here checks for truncation.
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

// Tells a foreign file from a damaged one by the first word, then reads the lines in the fixed
// order FormatBoardState writes. `state` is assigned only on success.
StateProblem ParseBoardState(const char* text, std::size_t size, BoardState& state) {
  const std::size_t magicLength = std::strlen(kMagic);
  if (size <= magicLength || std::memcmp(text, kMagic, magicLength) != 0 ||
      text[magicLength] != ' ') {
    return StateProblem::NotOurs;
  }
  LineReader reader(text, size);
  std::int32_t version = 0;
  if (!reader.Read(kMagic, &version, 1, 0, INT32_MAX)) return StateProblem::Damaged;
  // Checked before the other lines, since another version may have different ones:
  // "z8055-sim-state 2" gives OtherVersion whatever follows.
  if (version != kVersion) return StateProblem::OtherVersion;

  constexpr long long kLowest = INT32_MIN;
  constexpr long long kHighest = INT32_MAX;
  BoardState read;
  std::int32_t plugged = 0;
  // The first failing line ends the chain. Analog outputs allow the full 32-bit range because they
  // hold values as sent, while counters may not be negative. Bytes after the last line also make
  // the file damaged.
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

bool BoardStatePath(char* out, std::size_t capacity) {
  const char* chosen = std::getenv("Z8055_SIM_STATE");
  int length;
  // An empty variable counts as unset.
  if (chosen != nullptr && chosen[0] != '\0') {
    length = std::snprintf(out, capacity, "%s", chosen);
  } else {
    char folder[kPathCapacity];
    if (!platform::UserStateFolder(folder, sizeof folder)) return false;
    length = std::snprintf(out, capacity, "%s%c%s", folder, platform::kPathSeparator, kFileName);
  }
  // snprintf answers the full length it needed, so a length equal to the capacity means the
  // closing null did not fit and the path was cut.
  return length > 0 && static_cast<std::size_t>(length) < capacity;
}

StateProblem ReadBoardState(BoardState& state) {
  return Transact(nullptr, nullptr, &state);
}

StateProblem UpdateBoardState(StateChange change, void* context) {
  return Transact(change, context, nullptr);
}

StateProblem ResetBoardState() {
  Paths paths;
  if (!FindPaths(paths)) return StateProblem::NoLocation;
  if (!MakeFolderOf(paths.state)) return StateProblem::NotWritten;
  const platform::FileLock lock(paths.lock);
  if (!lock.held()) return StateProblem::NotWritten;
  // Nothing is loaded first, which is what lets a reset replace a file the other operations
  // refuse.
  return Store(paths, BoardState{});
}
