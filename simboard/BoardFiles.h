// The simulated board's files, for the code in this folder that keeps them: their paths, the
// lock every change and every log entry is made under, and the notes that the lock file
// carries between processes.
#pragma once

#include <cstddef>

#include "platform/StateFile.h"
#include "simboard/BoardState.h"
#include "simboard/CallLog.h"

inline constexpr std::size_t kPathCapacity = 4096;

// "<state>", "<state>.lock", "<state>.log" and "<state>.log.old".
struct BoardPaths {
  char state[kPathCapacity];
  char lock[kPathCapacity + 8];
  char log[kPathCapacity + 8];
  char olderLog[kPathCapacity + 8];
};
StateStatus FindBoardPaths(BoardPaths& paths);

// What the lock file's notes say: the error of a write that failed and has not been followed
// by one that succeeded, and why the log of calls stopped recording.
struct LockNotes {
  platform::SystemError writeError = platform::kNoError;
  CallLogStatus log;
};
LockNotes ReadLockNotes(const platform::FileLock& lock);
// The notes a record of the lock file holds; what it does not say plainly is no note.
LockNotes ParseLockNotes(const char (&record)[platform::FileLock::kRecordSize]);
// False when the notes could not be written.
bool WriteLockNotes(platform::FileLock& lock, const LockNotes& notes);

// What sits at the state path, judged before anything is opened or created beside it: only a
// regular file of the user's, or nothing, is a place for the board.
StateStatus CheckStatePath(const BoardPaths& paths);
// Why a lock was not had.
StateStatus LockStatus(const platform::FileLock& lock);
// Creates the folder the state file is in.
platform::SystemError MakeFolderOf(const char* path);

// How long a call waits for the lock now (SetLockWait).
int LockWait();

// Runs `work(paths, lock)` with the lock held. The folder is created only when the lock file
// cannot be opened for want of it, so a run pays for no mkdir once it exists.
template <typename Work>
StateStatus Locked(Work work) {
  BoardPaths paths;
  if (const StateStatus found = FindBoardPaths(paths); !found.ok()) return found;
  if (const StateStatus place = CheckStatePath(paths); !place.ok()) return place;
  platform::FileLock first(paths.lock, LockWait());
  if (first.held()) return work(paths, first);
  if (!platform::IsMissingError(first.error())) return LockStatus(first);
  if (const platform::SystemError error = MakeFolderOf(paths.state); error != platform::kNoError) {
    return {StateProblem::NotWritable, error};
  }
  platform::FileLock second(paths.lock, LockWait());
  if (!second.held()) return LockStatus(second);
  return work(paths, second);
}
