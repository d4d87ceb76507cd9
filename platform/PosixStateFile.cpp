// Shared small files on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/StateFile.h"

namespace platform {

const char kPathSeparator = '/';

namespace {

// The two forms of strerror_r: GNU answers a text, POSIX fills the buffer.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*) {
  return result;
}

long long Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock and a valid address
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void SleepMicroseconds(long long microseconds) {
  const timespec pause{static_cast<time_t>(microseconds / 1000000),
                       static_cast<long>(microseconds % 1000000) * 1000};
  ::nanosleep(&pause, nullptr);  // a pause cut short by a signal only polls sooner
}

// The folder part of a path: "." for a bare name, "/" for a name in the root.
void FolderOf(const char* path, char* out, std::size_t capacity) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(out, capacity, ".");
    return;
  }
  const auto length = static_cast<int>(slash == path ? 1 : slash - path);
  std::snprintf(out, capacity, "%.*s", length, path);
}

bool WriteAll(int file, const char* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(file, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

int Descriptor(long long handle) {
  return static_cast<int>(handle);
}

}  // namespace

void DescribeSystemError(SystemError error, char* out, std::size_t capacity) {
  if (error == kNotRegular) {
    std::snprintf(out, capacity, "not a regular file");
    return;
  }
  // A lock that stayed taken is what EAGAIN says of a lock not had at once.
  const int code = error == kTimedOut ? EAGAIN : error;
  char buffer[128] = {};
  std::snprintf(out, capacity, "%s", ErrorText(::strerror_r(code, buffer, sizeof buffer), buffer));
}

bool IsMissingError(SystemError error) {
  return error == ENOENT;
}

Entry InspectEntry(const char* path) {
  struct stat status;
  if (::lstat(path, &status) != 0) {
    return {errno == ENOENT ? EntryKind::Missing : EntryKind::Unknown, 0, false, errno, 0, 0};
  }
  const bool owned = status.st_uid == ::geteuid();
  const auto size = static_cast<unsigned long long>(status.st_size);
  const auto modified = static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ULL +
                        static_cast<unsigned long long>(status.st_mtim.tv_nsec);
  const auto identity = static_cast<unsigned long long>(status.st_ino);
  EntryKind kind = EntryKind::Other;
  if (S_ISREG(status.st_mode)) {
    kind = EntryKind::Regular;
  } else if (S_ISLNK(status.st_mode)) {
    kind = EntryKind::Link;
  } else if (S_ISDIR(status.st_mode)) {
    kind = EntryKind::Directory;
  }
  return {kind, kind == EntryKind::Regular ? size : 0, owned, kNoError, modified, identity};
}

FileLock::FileLock(const char* lockPath, int waitMilliseconds)
    : handle_(::open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)) {
  if (handle_ < 0) {
    error_ = errno == ELOOP ? kNotRegular : errno;
    return;
  }
  struct stat status;
  if (::fstat(Descriptor(handle_), &status) != 0 || !S_ISREG(status.st_mode)) {
    error_ = kNotRegular;
    return;
  }
  // Polled rather than waited for: a blocking flock cannot be bounded without a signal, and
  // a library must not take the host's signals.
  const long long deadline = Now() + static_cast<long long>(waitMilliseconds) * 1000;
  long long pause = 50;
  while (::flock(Descriptor(handle_), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = errno;
      return;
    }
    if (Now() >= deadline) {
      error_ = kTimedOut;
      return;
    }
    SleepMicroseconds(pause);
    pause = pause < 5000 ? pause * 2 : pause;
  }
  // The size is read under the lock: read before it, two first users of a new lock file
  // could both take it for new and blank each other's record.
  if (::fstat(Descriptor(handle_), &status) == 0 &&
      static_cast<std::size_t>(status.st_size) < kRecordSize) {
    const auto size = static_cast<std::size_t>(status.st_size);
    char blank[kRecordSize];
    std::memset(blank, ' ', sizeof blank);
    // Without these bytes a record cannot be written later on a full disk; reading one still
    // works, so a failure here is left to WriteRecord to report.
    (void)!::pwrite(Descriptor(handle_), blank, kRecordSize - size, static_cast<off_t>(size));
  }
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(Descriptor(handle_));  // closing releases the lock
}

bool FileLock::ReadRecord(char (&record)[kRecordSize]) const {
  const ssize_t got = ::pread(Descriptor(handle_), record, kRecordSize, 0);
  if (got < 0) return false;
  std::memset(record + got, ' ', kRecordSize - static_cast<std::size_t>(got));
  return true;
}

bool FileLock::WriteRecord(const char (&record)[kRecordSize]) {
  return ::pwrite(Descriptor(handle_), record, kRecordSize, 0) == static_cast<ssize_t>(kRecordSize);
}

ReadResult ReadWholeFile(const char* path, char* buffer, std::size_t capacity, std::size_t& size,
                         SystemError& error) {
  error = kNoError;
  const int file = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    if (errno == ELOOP) return ReadResult::NotRegular;
    error = errno;
    return ReadResult::Failed;
  }
  struct stat status;
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(file);  // opened for reading only: closing it loses nothing
    return ReadResult::NotRegular;
  }
  size = 0;
  ReadResult result = ReadResult::Read;
  for (;;) {
    if (size == capacity) {
      char extra;
      if (::read(file, &extra, 1) != 0) result = ReadResult::TooLarge;
      break;
    }
    const ssize_t got = ::read(file, buffer + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      result = ReadResult::Failed;
      break;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(file);
  return result;
}

ReadOnlyFile::~ReadOnlyFile() {
  Close();
}

ReadResult ReadOnlyFile::Open(const char* path) {
  Close();
  error_ = kNoError;
  const int file = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    error_ = errno;
    if (errno == ENOENT) return ReadResult::Missing;
    return errno == ELOOP ? ReadResult::NotRegular : ReadResult::Failed;
  }
  struct stat status;
  if (::fstat(file, &status) != 0) {
    error_ = errno;
    ::close(file);
    return ReadResult::Failed;
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    ::close(file);
    error_ = kNotRegular;
    return ReadResult::NotRegular;
  }
  handle_ = file;
  size_ = static_cast<unsigned long long>(status.st_size);
  return ReadResult::Read;
}

void ReadOnlyFile::Close() {
  // Closing a file only read loses nothing, whatever close answers.
  if (open()) ::close(Descriptor(handle_));
  handle_ = kClosed;
  size_ = 0;
}

bool ReadOnlyFile::ReadAt(unsigned long long offset, void* out, std::size_t size) const {
  if (!open()) return false;
  auto* bytes = static_cast<char*>(out);
  for (std::size_t done = 0; done < size;) {
    const ssize_t got =
        ::pread(Descriptor(handle_), bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

SystemError RemoveFile(const char* path) {
  return ::unlink(path) == 0 || errno == ENOENT ? kNoError : errno;
}

SystemError CheckReplaceable(const char* path) {
  char folder[4096];
  FolderOf(path, folder, sizeof folder);
  if (::faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0) return errno;
  if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && errno != ENOENT) return errno;
  struct statvfs space;
  if (::statvfs(folder, &space) == 0) {
    // The superuser may also use the blocks kept back for it.
    const auto free = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
    if (free == 0) return ENOSPC;
  }
  return kNoError;
}

SystemError ReplaceFileAtomically(const char* path, const char* bytes, std::size_t size) {
  char temporary[4096 + 8];
  const int length = std::snprintf(temporary, sizeof temporary, "%s.new", path);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) return ENAMETOOLONG;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int file = ::open(temporary, kFlags, 0600);
  if (file < 0 && errno == EEXIST) {
    // A writer killed before its rename; whatever sits at the name is only unlinked, never
    // opened, so a planted link or hard link leads nowhere.
    if (::unlink(temporary) != 0) return errno;
    file = ::open(temporary, kFlags, 0600);
  }
  if (file < 0) return errno;
  SystemError error = WriteAll(file, bytes, size) ? kNoError : errno;
  if (::close(file) != 0 && error == kNoError) error = errno;
  if (error == kNoError && ::rename(temporary, path) != 0) error = errno;
  // What cannot be removed is a leftover the next writer removes first.
  if (error != kNoError) ::unlink(temporary);
  return error;
}

SystemError MakeDirectories(const char* path) {
  char partial[4096];
  const std::size_t length = std::strlen(path);
  if (length == 0) return ENOENT;
  if (length >= sizeof partial) return ENAMETOOLONG;
  std::memcpy(partial, path, length + 1);
  for (std::size_t i = 1; i <= length; ++i) {
    if (partial[i] != '/' && partial[i] != '\0') continue;
    const char kept = partial[i];
    partial[i] = '\0';
    if (::mkdir(partial, 0700) != 0 && errno != EEXIST) return errno;
    partial[i] = kept;
  }
  struct stat status;
  if (::stat(path, &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? kNoError : ENOTDIR;
}

AppendResult AppendToOwnFile(const char* path, const char* header, const char* bytes,
                             std::size_t size, std::size_t& sizeAfter, SystemError& error) {
  constexpr int kOpen = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  error = kNoError;
  int file = ::open(path, kOpen);
  const std::size_t headerSize = std::strlen(header);
  if (file < 0 && errno == ENOENT) {
    file = ::open(path, kOpen | O_CREAT | O_EXCL, 0600);
    if (file < 0) {
      if (errno == EEXIST) return AppendResult::Foreign;
      error = errno;
      return AppendResult::Failed;
    }
    if (!WriteAll(file, header, headerSize)) {
      error = errno;
      ::close(file);
      ::unlink(path);  // ours, just made: no log rather than one without its header
      return AppendResult::Failed;
    }
  } else if (file < 0) {
    if (errno == ELOOP) return AppendResult::Foreign;
    error = errno;
    return AppendResult::Failed;
  }
  struct stat status;
  char begins[64];
  const bool ours = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_uid == ::geteuid() && headerSize <= sizeof begins &&
                    ::pread(file, begins, headerSize, 0) == static_cast<ssize_t>(headerSize) &&
                    std::memcmp(begins, header, headerSize) == 0;
  if (!ours) {
    ::close(file);
    return AppendResult::Foreign;
  }
  const bool written = WriteAll(file, bytes, size);
  if (!written) {
    error = errno;
    // Part of the bytes may have gone in: the file is cut back to what it held, so that no
    // half line is left for the next one to run into.
    (void)!::ftruncate(file, status.st_size);
  }
  sizeAfter = static_cast<std::size_t>(status.st_size) + (written ? size : 0);
  ::close(file);  // a close error loses nothing: the bytes were written to the file
  return written ? AppendResult::Appended : AppendResult::Failed;
}

SystemError RenameFile(const char* from, const char* to) {
  return ::rename(from, to) == 0 ? kNoError : errno;
}

long long WallClockMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for this clock and a valid address
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

long long MonotonicMicroseconds() {
  return Now();
}

void PauseMicroseconds(long long microseconds) {
  SleepMicroseconds(microseconds);
}

long ProcessId() {
  return static_cast<long>(::getpid());
}

void AppendToFile(const char* path, const char* bytes, std::size_t size) {
  const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (file < 0) return;
  // The trace is for people debugging: a line it cannot take is lost, as documented.
  (void)!::write(file, bytes, size);
  ::close(file);
}

bool AbsolutePath(const char* path, char* out, std::size_t capacity) {
  int length;
  if (path[0] == '/') {
    length = std::snprintf(out, capacity, "%s", path);
  } else {
    char folder[4096];
    if (::getcwd(folder, sizeof folder) == nullptr) return false;
    length = std::snprintf(out, capacity, "%s/%s", folder, path);
  }
  return length > 0 && static_cast<std::size_t>(length) < capacity;
}

bool UserStateFolder(char* out, std::size_t capacity) {
  const char* state = std::getenv("XDG_STATE_HOME");
  int length;
  if (state != nullptr && state[0] == '/') {
    length = std::snprintf(out, capacity, "%s", state);
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return false;
    length = std::snprintf(out, capacity, "%s/.local/state", home);
  }
  return length > 0 && static_cast<std::size_t>(length) < capacity;
}

}  // namespace platform
