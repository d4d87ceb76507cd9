// The simulated board's files, the bottom of the code in this folder that keeps them: where
// they are, what can go wrong with them, the lock every change and every log entry is made
// under and how long a call waits for it, and the notes that the lock file carries between
// processes.
#pragma once

#include <cstddef>

#include "platform/StateFile.h"
#include "simboard/CallLogStatus.h"

enum class StateProblem {
  None,
  NoLocation,     // no Z8055_SIM_STATE and no per-user state folder
  PathTooLong,    // the path, or a file name made from it, does not fit
  Link,           // the state path is a symbolic link
  Directory,      // a directory at the state path
  NotRegular,     // a device, FIFO or socket at the state path
  NotOwned,       // the state file belongs to another user
  Unreadable,     // the file exists but cannot be read
  NotOurs,        // it does not begin like a board state
  OtherVersion,   // a board state of another format version
  Damaged,        // ours, but truncated or with a value out of place
  SeriesMissing,  // a series file it names is not there (SeriesFile.h)
  SeriesDamaged,  // a series file it names is not whole, or not the series it names
  Busy,           // another process held the lock for the whole wait
  LockUnusable,   // the lock file cannot be created or opened, or is not a regular file
  NotWritable,    // the state cannot be replaced now: a read-only folder or file, a full disk
  WriteFailed,    // a write failed earlier and none has succeeded since
  Held,           // a scenario's run holds board time: a device call waits (never reported)
};

// What went wrong, with the operating system's reason where there is one.
struct StateStatus {
  StateProblem problem = StateProblem::None;
  platform::SystemError error = platform::kNoError;
  bool ok() const { return problem == StateProblem::None; }
};

inline constexpr std::size_t kPathCapacity = 4096;

// Where the state lives: $Z8055_SIM_STATE (a relative path as the absolute one it names from
// the current folder), else "z8055-board" in the per-user state folder.
// The other files the board keeps are named after it: "<state>.lock", the log of calls
// "<state>.log" and "<state>.log.old" (CallLog.h) and, while a change is written,
// "<state>.new".
StateStatus BoardStatePath(char* out, std::size_t capacity);

// "<state>", "<state>.lock", "<state>.log" and "<state>.log.old".
struct BoardPaths {
  char state[kPathCapacity];
  char lock[kPathCapacity + 8];
  char log[kPathCapacity + 8];
  char olderLog[kPathCapacity + 8];
};
StateStatus FindBoardPaths(BoardPaths& paths);

// How long a call waits for another process to finish its change: then the board answers
// like an unplugged one rather than hang its host.
inline constexpr int kLockWaitMilliseconds = 5000;

// How long the calls this process makes from now on wait for the lock; kLockWaitMilliseconds
// until changed. The device library waits no more once a call of a sequence gave up, so that
// a host waits at most once per sequence.
void SetLockWait(int milliseconds);
// How long a call waits for the lock now.
int LockWait();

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
