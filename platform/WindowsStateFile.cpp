// Shared small files on Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/StateFile.h"

namespace platform {

const char kPathSeparator = '\\';

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(long long handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

}  // namespace

FileLock::FileLock(const char* lockPath)
    : handle_(reinterpret_cast<intptr_t>(CreateFileA(lockPath, GENERIC_READ | GENERIC_WRITE,
                                                     kShareAll, nullptr, OPEN_ALWAYS,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr))) {
  if (AsHandle(handle_) == INVALID_HANDLE_VALUE) return;
  OVERLAPPED whole{};
  held_ = LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole) != 0;
}

FileLock::~FileLock() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));  // unlocks
}

ReadResult ReadWholeFile(const char* path, char* buffer, std::size_t capacity, std::size_t& size) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::Missing
                                                                          : ReadResult::Failed;
  }
  size = 0;
  ReadResult result = ReadResult::Read;
  for (;;) {
    DWORD got = 0;
    if (size == capacity) {
      char extra;
      if (ReadFile(file, &extra, 1, &got, nullptr) && got != 0) result = ReadResult::TooLarge;
      break;
    }
    if (!ReadFile(file, buffer + size, static_cast<DWORD>(capacity - size), &got, nullptr)) {
      result = ReadResult::Failed;
      break;
    }
    if (got == 0) break;
    size += got;
  }
  CloseHandle(file);
  return result;
}

bool ReplaceFileAtomically(const char* path, const char* bytes, std::size_t size) {
  char temporary[MAX_PATH * 2];
  const int length = std::snprintf(temporary, sizeof temporary, "%s.new-%lu", path,
                                   static_cast<unsigned long>(GetCurrentProcessId()));
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) return false;
  // Under the per-user application data folder a new file takes the folder's private
  // permissions.
  const HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool done = WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) &&
              written == size && FlushFileBuffers(file);
  done = CloseHandle(file) && done;
  if (!done || !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temporary);
    return false;
  }
  return true;
}

bool MakeDirectories(const char* path) {
  char partial[MAX_PATH * 2];
  const std::size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof partial) return false;
  std::memcpy(partial, path, length + 1);
  for (std::size_t i = 1; i <= length; ++i) {
    const char byte = partial[i];
    if (byte != '\\' && byte != '/' && byte != '\0') continue;
    if (partial[i - 1] == ':') continue;  // a drive, "C:\"
    partial[i] = '\0';
    if (!CreateDirectoryA(partial, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    partial[i] = byte;
  }
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool UserStateFolder(char* out, std::size_t capacity) {
  const char* folder = std::getenv("LOCALAPPDATA");
  if (folder == nullptr || folder[0] == '\0') return false;
  const int length = std::snprintf(out, capacity, "%s", folder);
  return length > 0 && static_cast<std::size_t>(length) < capacity;
}

}  // namespace platform
