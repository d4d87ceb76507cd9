// The simulated board's files: paths, the lock and its wait, the notes.
#include "simboard/BoardFiles.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "simboard/BoundedText.h"

namespace {

constexpr const char* kFileName = "z8055-board";

// The notes: two records of fixed places, each blanks when there is nothing to note and
// ending with a line end, so that the file stays readable text.
//   [0, 24)   "write-error <code>"
//   [24, 64)  "log-stopped <problem> <code> <seconds since 1970>"
constexpr std::size_t kWriteNoteSize = 24;
static_assert(platform::FileLock::kRecordSize == 64);
constexpr std::string_view kWriteErrorWord = "write-error ";
constexpr std::string_view kLogStoppedWord = "log-stopped ";

// Reads the integers after `word` at the start of `note`; false when the note is blank or
// says something else.
bool ReadNote(std::string_view note, std::string_view word, long long* values, int count) {
  if (note.substr(0, word.size()) != word) return false;
  const char* at = note.data() + word.size();
  const char* end = note.data() + note.size();
  for (int i = 0; i < count; ++i) {
    const auto [next, error] = std::from_chars(at, end, values[i]);
    if (error != std::errc()) return false;
    at = next == end ? next : next + 1;
  }
  return true;
}

// Fills `note` with blanks, then with `text` when there is one, and ends it with a line end.
void WriteNote(char* note, std::size_t size, const char* text, std::size_t length) {
  std::memset(note, ' ', size);
  std::memcpy(note, text, length < size - 1 ? length : size - 1);
  note[size - 1] = '\n';
}

// Program-wide: the device library shortens it for the rest of a sequence (StandIn.cpp).
std::atomic<int> g_lockWait{kLockWaitMilliseconds};

}  // namespace

void SetLockWait(int milliseconds) {
  g_lockWait.store(milliseconds, std::memory_order_relaxed);
}

int LockWait() {
  return g_lockWait.load(std::memory_order_relaxed);
}

StateStatus BoardStatePath(char* out, std::size_t capacity) {
  const char* chosen = std::getenv("Z8055_SIM_STATE");
  BoundedText path(out, capacity);
  if (chosen != nullptr && chosen[0] != '\0') {
    // A relative path names a file of the current folder: said, and used, as that file.
    char absolute[kPathCapacity];
    if (!platform::AbsolutePath(chosen, absolute, sizeof absolute)) {
      return {StateProblem::PathTooLong, platform::kNoError};
    }
    path.Append(absolute);
  } else {
    char folder[kPathCapacity];
    if (!platform::UserStateFolder(folder, sizeof folder)) {
      return {StateProblem::NoLocation, platform::kNoError};
    }
    path.Append(folder).Append(platform::kPathSeparator).Append(kFileName);
  }
  if (!path.complete()) return {StateProblem::PathTooLong, platform::kNoError};
  return {};
}

StateStatus FindBoardPaths(BoardPaths& paths) {
  const StateStatus found = BoardStatePath(paths.state, sizeof paths.state);
  if (!found.ok()) return found;
  // Each name has room for the state path and its suffix.
  BoundedText(paths.lock, sizeof paths.lock).Append(paths.state).Append(".lock");
  BoundedText(paths.log, sizeof paths.log).Append(paths.state).Append(".log");
  BoundedText(paths.olderLog, sizeof paths.olderLog).Append(paths.state).Append(".log.old");
  return {};
}

LockNotes ReadLockNotes(const platform::FileLock& lock) {
  char record[platform::FileLock::kRecordSize];
  return lock.ReadRecord(record) ? ParseLockNotes(record) : LockNotes{};
}

LockNotes ParseLockNotes(const char (&record)[platform::FileLock::kRecordSize]) {
  LockNotes notes;
  const std::string_view all(record, sizeof record);
  long long write = 0;
  if (ReadNote(all.substr(0, kWriteNoteSize), kWriteErrorWord, &write, 1)) {
    notes.writeError = static_cast<platform::SystemError>(write);
  }
  long long log[3] = {};
  if (ReadNote(all.substr(kWriteNoteSize), kLogStoppedWord, log, 3) &&
      log[0] > static_cast<long long>(LogProblem::None) &&
      log[0] <= static_cast<long long>(LogProblem::CannotRotate)) {
    notes.log = {static_cast<LogProblem>(log[0]), static_cast<platform::SystemError>(log[1]),
                 log[2]};
  }
  return notes;
}

bool WriteLockNotes(platform::FileLock& lock, const LockNotes& notes) {
  char record[platform::FileLock::kRecordSize];
  char text[platform::FileLock::kRecordSize];
  BoundedText write(text, sizeof text);
  if (notes.writeError != platform::kNoError) {
    write.Append(kWriteErrorWord).AppendNumber(notes.writeError);
  }
  WriteNote(record, kWriteNoteSize, text, write.size());
  BoundedText log(text, sizeof text);
  if (!notes.log.recording()) {
    log.Append(kLogStoppedWord)
        .AppendNumber(static_cast<long long>(notes.log.problem))
        .Append(' ')
        .AppendNumber(notes.log.error)
        .Append(' ')
        .AppendNumber(notes.log.stoppedSince);
  }
  WriteNote(record + kWriteNoteSize, sizeof record - kWriteNoteSize, text, log.size());
  return lock.WriteRecord(record);
}

StateStatus CheckStatePath(const BoardPaths& paths) {
  const platform::Entry entry = platform::InspectEntry(paths.state);
  switch (entry.kind) {
    case platform::EntryKind::Missing:
      return {};
    case platform::EntryKind::Regular:
      if (entry.ownedByUser) return {};
      return {StateProblem::NotOwned, platform::kNoError};
    case platform::EntryKind::Link:
      return {StateProblem::Link, platform::kNoError};
    case platform::EntryKind::Directory:
      return {StateProblem::Directory, platform::kNoError};
    case platform::EntryKind::Other:
      return {StateProblem::NotRegular, platform::kNoError};
    case platform::EntryKind::Unknown:
      break;
  }
  return {StateProblem::Unreadable, entry.error};
}

StateStatus LockStatus(const platform::FileLock& lock) {
  if (lock.held()) return {};
  if (lock.error() == platform::kTimedOut) return {StateProblem::Busy, lock.error()};
  return {StateProblem::LockUnusable, lock.error()};
}

platform::SystemError MakeFolderOf(const char* path) {
  char folder[kPathCapacity];
  // Either separator: a path may come from the user with '/' on Windows too.
  const char* slash = std::strrchr(path, platform::kPathSeparator);
  if (const char* other = std::strrchr(path, '/'); other != nullptr && other > slash) slash = other;
  if (slash == nullptr || slash == path) return platform::kNoError;
  const auto length = static_cast<std::size_t>(slash - path);
  if (length >= sizeof folder) return platform::kNoError;  // refused as too long before this
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return platform::MakeDirectories(folder);
}
