// The simulated board's log of calls.
#include "simboard/CallLog.h"

#include <cstring>
#include <string_view>

#include "simboard/BoardFiles.h"
#include "simboard/BoundedText.h"
#include "simboard/CallLogStatus.h"
#include "simboard/Trace.h"

namespace {

// Whether a file is a log of ours: a regular file of the user's that begins with the header.
bool IsOurLog(const char* path) {
  const platform::Entry entry = platform::InspectEntry(path);
  if (entry.kind != platform::EntryKind::Regular || !entry.ownedByUser) return false;
  char begins[32];
  std::size_t size = 0;
  platform::SystemError error = platform::kNoError;
  const platform::ReadResult read =
      platform::ReadWholeFile(path, begins, sizeof begins, size, error);
  const std::string_view header = kCallLogHeader;
  return (read == platform::ReadResult::Read || read == platform::ReadResult::TooLarge) &&
         std::string_view(begins, size).substr(0, header.size()) == header;
}

// Begins the log anew: the current file takes the older one's name, which must hold nothing or
// an older log of ours. Answers why it could not.
CallLogStatus Rotate(const BoardPaths& paths) {
  if (platform::InspectEntry(paths.olderLog).kind != platform::EntryKind::Missing &&
      !IsOurLog(paths.olderLog)) {
    return {LogProblem::OlderNotOurs, platform::kNoError, 0};
  }
  if (const platform::SystemError error = platform::RenameFile(paths.log, paths.olderLog);
      error != platform::kNoError) {
    return {LogProblem::CannotRotate, error, 0};
  }
  return {};
}

// Whether the current file is a log of ours past the limit.
bool Full(const BoardPaths& paths) {
  const platform::Entry entry = platform::InspectEntry(paths.log);
  return entry.kind == platform::EntryKind::Regular && entry.size > kCallLogLimitBytes &&
         IsOurLog(paths.log);
}

// Appends the lines; answers why the log cannot take them.
CallLogStatus Append(const BoardPaths& paths, const char* lines, std::size_t size) {
  std::size_t after = 0;
  platform::SystemError error = platform::kNoError;
  switch (platform::AppendToOwnFile(paths.log, kCallLogHeader, lines, size, after, error)) {
    case platform::AppendResult::Appended:
      return after > kCallLogLimitBytes ? Rotate(paths) : CallLogStatus{};
    case platform::AppendResult::Foreign:
      return {LogProblem::CurrentNotOurs, platform::kNoError, 0};
    case platform::AppendResult::Failed:
      break;
  }
  return {LogProblem::CannotWrite, error, 0};
}

}  // namespace

void AppendCallLog(const char* call, std::size_t size, long long boardTime) {
  Locked([&](const BoardPaths& paths, platform::FileLock& lock) -> StateStatus {
    LockNotes notes = ReadLockNotes(lock);
    const CallLogStatus before = notes.log;
    // A log that stopped at its limit is begun anew before it takes anything more.
    if (!before.recording() && Full(paths) && !Rotate(paths).recording()) return {};

    const long long now = platform::WallClockMicroseconds();
    const long pid = platform::ProcessId();
    char lines[kCallTextCapacity + 200];  // the call, and a line of calls not recorded
    BoundedText text(lines, sizeof lines);
    if (!before.recording()) {
      // On a line of its own, whatever the failure that stopped the log left behind.
      text.Append('\n').AppendNumber(now).Append(' ').AppendNumber(pid).Append(' ').Append(
          kNotRecordedMark);
      text.AppendNumber(before.stoppedSince).Append('\n');
    }
    text.AppendNumber(now).Append(' ').AppendNumber(pid).Append(' ');
    if (boardTime >= 0) text.Append(kBoardTimeMark).AppendNumber(boardTime).Append(' ');
    text.Append(std::string_view(call, size));
    if (!text.complete()) return {};  // a call's text always fits; this one is not a call

    notes.log = Append(paths, lines, text.size());
    if (!notes.log.recording()) {
      if (!before.recording()) return {};  // still stopped, since the time noted
      notes.log.stoppedSince = now / 1000000;
    } else if (before.recording()) {
      return {};
    }
    // If the note cannot be written, the next call tries again.
    WriteLockNotes(lock, notes);
    return {};
  });
}

bool CallLogPaths(char* current, char* older, std::size_t capacity) {
  BoardPaths paths;
  if (!FindBoardPaths(paths).ok()) return false;
  BoundedText first(current, capacity);
  BoundedText second(older, capacity);
  first.Append(paths.log);
  second.Append(paths.olderLog);
  return first.complete() && second.complete();
}
