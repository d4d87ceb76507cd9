// Small files that several processes share: a lock with a bounded wait, whole-file reads and
// atomic replacement, none of them ever through a link or into anything but a regular file.
// Used by the simulated board; no C++ run-time support is needed, so that a device library
// can use it without loading any.
#pragma once

#include <cstddef>

namespace platform {

// An operating system error code: errno on POSIX systems, GetLastError() on Windows; 0 is
// no error. kTimedOut and kNotRegular are this layer's own, outside the system's ranges.
using SystemError = int;
inline constexpr SystemError kNoError = 0;
inline constexpr SystemError kTimedOut = -1;    // the lock stayed held for the whole wait
inline constexpr SystemError kNotRegular = -2;  // a link, folder, device, FIFO or socket

// The system's text for an error, "Permission denied", for people; the layer's own codes
// get a text of their own.
void DescribeSystemError(SystemError error, char* out, std::size_t capacity);

// Whether the error says that a file or a folder on the way does not exist.
bool IsMissingError(SystemError error);

// What a path names, the last component not followed when it is a link.
enum class EntryKind { Missing, Regular, Link, Directory, Other, Unknown };
struct Entry {
  EntryKind kind;
  unsigned long long size;  // in bytes, for a regular file
  bool ownedByUser;         // the user running the program owns it (POSIX). Always true on
                            // Windows, where the check does not apply: see WindowsStateFile.cpp
  SystemError error;        // the system's reason for Unknown
  // Together, a stamp that differs after every write or replacement of the file: its last
  // write time and an identity that a replacement changes (POSIX: the inode; Windows: the
  // creation time).
  unsigned long long modified;
  unsigned long long identity;
};
Entry InspectEntry(const char* path);

// An exclusive lock on a lock file, held from construction until destruction. The lock file
// is created for the user only when missing, never through a link, and must be a regular
// file. The lock is waited for at most `waitMilliseconds`; `error()` then is kTimedOut.
//
// The lock file also carries a record of kRecordSize bytes between processes, read and
// written only while the lock is held. The file gets those bytes (blanks) when it is first
// locked, and a record is written in place over them, so that writing one needs no new
// space on a full disk.
class FileLock {
 public:
  FileLock(const char* lockPath, int waitMilliseconds);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return error_ == kNoError; }
  SystemError error() const { return error_; }

  static constexpr std::size_t kRecordSize = 64;
  // False when the record cannot be read; bytes the file does not have yet read as blanks.
  bool ReadRecord(char (&record)[kRecordSize]) const;
  // False when the record could not be written whole.
  bool WriteRecord(const char (&record)[kRecordSize]);

 private:
  long long handle_;
  SystemError error_ = kNoError;
};

enum class ReadResult { Read, Missing, Failed, TooLarge, NotRegular };

// A regular file of the user's opened for reading at offsets without loading it, never
// through a link; a big file is read a few records at a time. Closed when destroyed or when
// another is opened.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Missing for no file at `path`; NotRegular for a link, folder, device or pipe, or a file of
  // another user's; Failed with `error()` for the rest.
  ReadResult Open(const char* path);
  void Close();
  bool open() const { return handle_ != kClosed; }
  SystemError error() const { return error_; }
  unsigned long long size() const { return size_; }
  // False unless all `size` bytes at `offset` were read.
  bool ReadAt(unsigned long long offset, void* out, std::size_t size) const;

 private:
  static constexpr long long kClosed = -1;
  long long handle_ = kClosed;
  unsigned long long size_ = 0;
  SystemError error_ = kNoError;
};

// Removes the file at `path` (a link there is removed, not followed); kNoError when removed or
// already missing.
SystemError RemoveFile(const char* path);

// Reads the whole file into `buffer`; its size goes to `size`. The file is opened without
// following a link and without waiting (a FIFO never blocks), and must be a regular file.
// `error` gets the system's reason for Failed.
ReadResult ReadWholeFile(const char* path, char* buffer, std::size_t capacity, std::size_t& size,
                         SystemError& error);

// Whether the file at `path` could be replaced now: its folder can take a new file and a
// rename, the file (when there is one) may be written by the user, and the file system has
// room. kNoError, or the reason (EACCES, EROFS, ENOSPC).
SystemError CheckReplaceable(const char* path);

// Replaces the file with `bytes` so that a reader, or a killed writer, sees the old or the
// new content and never a mix: `<path>.new` is created fresh (exclusively, never through a
// link, readable and writable by the user only), written and renamed over the file. Call it
// under the lock: the temporary name is one for all writers, and a leftover of a writer that
// was killed is removed first. The content is not flushed to the disk: the old or the new
// state survives any crash of a process, not necessarily a power cut.
SystemError ReplaceFileAtomically(const char* path, const char* bytes, std::size_t size);

// Creates the directory and its parents, readable by the user only; kNoError when it exists.
SystemError MakeDirectories(const char* path);

// Appends `bytes` in one write to a file of ours at `path` that begins with `header`; a
// missing file is first created fresh (exclusively, never through a link, for the user only)
// with the header. A file that is not a regular file of the user's beginning with the header
// is never written (Foreign). `sizeAfter` gets the file's size once written, `error` the
// system's reason for Failed; a write that fails leaves the file as it was, as far as the
// system allows. Call it under the lock.
enum class AppendResult { Appended, Foreign, Failed };
AppendResult AppendToOwnFile(const char* path, const char* header, const char* bytes,
                             std::size_t size, std::size_t& sizeAfter, SystemError& error);

// Renames a file over another, which is replaced (a link at `to` is replaced, not followed).
SystemError RenameFile(const char* from, const char* to);

// The wall-clock time in microseconds since 1970, and the process's id.
long long WallClockMicroseconds();
// A clock that only moves forward, for waits; and a pause of about that long.
long long MonotonicMicroseconds();
void PauseMicroseconds(long long microseconds);
long ProcessId();

// Appends `bytes` to the file at `path`, created when missing, in one write; never waits
// (a FIFO without a reader takes nothing). A failure loses the bytes.
void AppendToFile(const char* path, const char* bytes, std::size_t size);

// The absolute path that `path` names from the current folder (as it is, when absolute);
// false when it does not fit or the current folder is not known.
bool AbsolutePath(const char* path, char* out, std::size_t capacity);

// The per-user folder for state that lasts between runs: $XDG_STATE_HOME, else
// ~/.local/state on POSIX systems; %LOCALAPPDATA% on Windows. False when there is none.
bool UserStateFolder(char* out, std::size_t capacity);

// The directory separator of the system.
extern const char kPathSeparator;

}  // namespace platform
