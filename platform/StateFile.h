// Small files that several processes share: a lock, whole-file reads and atomic
// replacement. Used by the simulated board; no C++ run-time support is needed, so that a
// device library can use it without loading any.
#pragma once

#include <cstddef>

namespace platform {

// An exclusive lock on a lock file, held from construction until destruction. Waits for
// the lock; `held()` is false when the lock file could not be opened or locked.
class FileLock {
 public:
  explicit FileLock(const char* lockPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return held_; }

 private:
  long long handle_;
  bool held_ = false;
};

enum class ReadResult { Read, Missing, Failed, TooLarge };

// Reads the whole file into `buffer`; its size goes to `size`.
ReadResult ReadWholeFile(const char* path, char* buffer, std::size_t capacity, std::size_t& size);

// Replaces the file with `bytes` so that a reader, or a crash, sees the old or the new content
// and never a mix: a new file beside it, written and synced, then renamed over it. The file is
// readable and writable by the user only.
bool ReplaceFileAtomically(const char* path, const char* bytes, std::size_t size);

// Creates the directory and its parents, readable by the user only; true when it exists.
bool MakeDirectories(const char* path);

// The per-user folder for state that lasts between runs: $XDG_STATE_HOME, else
// ~/.local/state on POSIX systems; %LOCALAPPDATA% on Windows. False when there is none.
bool UserStateFolder(char* out, std::size_t capacity);

// The directory separator of the system.
extern const char kPathSeparator;

}  // namespace platform
