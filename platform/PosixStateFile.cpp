// Shared small files on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/StateFile.h"

namespace platform {

const char kPathSeparator = '/';

FileLock::FileLock(const char* lockPath)
    : handle_(::open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (handle_ < 0) return;
  int locked;
  do {
    locked = ::flock(static_cast<int>(handle_), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  held_ = locked == 0;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
}

ReadResult ReadWholeFile(const char* path, char* buffer, std::size_t capacity, std::size_t& size) {
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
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
      result = ReadResult::Failed;
      break;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(file);
  return result;
}

bool ReplaceFileAtomically(const char* path, const char* bytes, std::size_t size) {
  char temporary[4096];
  const int length =
      std::snprintf(temporary, sizeof temporary, "%s.new-%ld", path, static_cast<long>(::getpid()));
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) return false;
  const int file = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < size;) {
    const ssize_t put = ::write(file, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<std::size_t>(put);
  }
  written = written && ::fsync(file) == 0;
  written = ::close(file) == 0 && written;
  if (!written || ::rename(temporary, path) != 0) {
    ::unlink(temporary);
    return false;
  }
  return true;
}

bool MakeDirectories(const char* path) {
  char partial[4096];
  const std::size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof partial) return false;
  std::memcpy(partial, path, length + 1);
  for (std::size_t i = 1; i <= length; ++i) {
    if (partial[i] != '/' && partial[i] != '\0') continue;
    const char kept = partial[i];
    partial[i] = '\0';
    if (::mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
    partial[i] = kept;
  }
  struct stat status;
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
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
