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
// A link is opened as itself, never followed.
constexpr DWORD kNoFollow = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE AsHandle(long long handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

// A file on a disk, not a link, folder, device or pipe.
bool IsRegular(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
         (information.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The folder part of a path, either separator.
void FolderOf(const char* path, char* out, std::size_t capacity) {
  const char* end = nullptr;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/') end = at;
  }
  if (end == nullptr) {
    std::snprintf(out, capacity, ".");
    return;
  }
  std::snprintf(out, capacity, "%.*s\\", static_cast<int>(end - path), path);
}

// The last error, or `otherwise` where a call failed without one (a short write).
SystemError LastErrorOr(DWORD otherwise) {
  const DWORD error = GetLastError();
  return static_cast<SystemError>(error != ERROR_SUCCESS ? error : otherwise);
}

bool MissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

void DescribeSystemError(SystemError error, char* out, std::size_t capacity) {
  if (error == kTimedOut) {
    std::snprintf(out, capacity, "the lock stayed taken");
    return;
  }
  if (error == kNotRegular) {
    std::snprintf(out, capacity, "not a regular file");
    return;
  }
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, out, static_cast<DWORD>(capacity), nullptr);
  if (length == 0) {
    std::snprintf(out, capacity, "system error %d", error);
    return;
  }
  // The system's text ends with a full stop and a line end.
  for (std::size_t end = length; end > 0 && std::strchr(".\r\n ", out[end - 1]) != nullptr; --end) {
    out[end - 1] = '\0';
  }
}

bool IsMissingError(SystemError error) {
  return MissingError(static_cast<DWORD>(error));
}

Entry InspectEntry(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    const auto error = static_cast<SystemError>(GetLastError());
    return {MissingError(static_cast<DWORD>(error)) ? EntryKind::Missing : EntryKind::Unknown,
            0,
            true,
            error,
            0,
            0};
  }
  const auto wide = [](DWORD high, DWORD low) {
    return (static_cast<unsigned long long>(high) << 32) | low;
  };
  const unsigned long long modified =
      wide(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  const unsigned long long identity =
      wide(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
  const DWORD attributes = data.dwFileAttributes;
  EntryKind kind = EntryKind::Regular;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    kind = EntryKind::Link;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = EntryKind::Directory;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    kind = EntryKind::Other;
  }
  const unsigned long long size =
      kind == EntryKind::Regular ? wide(data.nFileSizeHigh, data.nFileSizeLow) : 0;
  // No owner check on Windows: the state lives under %LOCALAPPDATA%, which only its user (and
  // administrators) may open, and a file made by an elevated program belongs to the
  // Administrators group rather than to the user, so comparing owners would refuse the user's
  // own board.
  constexpr bool kOwnedByUser = true;
  return {kind, size, kOwnedByUser, kNoError, modified, identity};
}

FileLock::FileLock(const char* lockPath, int waitMilliseconds)
    : handle_(
          reinterpret_cast<intptr_t>(CreateFileA(lockPath, GENERIC_READ | GENERIC_WRITE, kShareAll,
                                                 nullptr, OPEN_ALWAYS, kNoFollow, nullptr))) {
  if (AsHandle(handle_) == INVALID_HANDLE_VALUE) {
    error_ = static_cast<SystemError>(GetLastError());
    return;
  }
  if (!IsRegular(AsHandle(handle_))) {
    error_ = kNotRegular;
    return;
  }
  // The byte locked lies far past the note, so that the note can be read and written by
  // whoever holds the lock through any handle.
  const DWORD start = GetTickCount();
  for (;;) {
    OVERLAPPED pastNote{};
    pastNote.OffsetHigh = 1;
    if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &pastNote)) {
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      error_ = static_cast<SystemError>(error);
      return;
    }
    if (GetTickCount() - start >= static_cast<DWORD>(waitMilliseconds)) {
      error_ = kTimedOut;
      return;
    }
    Sleep(1);
  }
  // The size is read under the lock, so that two first users of a new lock file cannot both
  // take it for new and blank each other's record.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(AsHandle(handle_), &size) &&
      static_cast<unsigned long long>(size.QuadPart) < kRecordSize) {
    const auto had = static_cast<DWORD>(size.QuadPart);
    char blank[kRecordSize];
    std::memset(blank, ' ', sizeof blank);
    OVERLAPPED end{};
    end.Offset = had;
    DWORD put = 0;
    // Without these bytes a record cannot be written later on a full disk; reading one still
    // works, so a failure here is left to WriteRecord to report.
    WriteFile(AsHandle(handle_), blank, static_cast<DWORD>(kRecordSize) - had, &put, &end);
  }
}

FileLock::~FileLock() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));  // unlocks
}

bool FileLock::ReadRecord(char (&record)[kRecordSize]) const {
  OVERLAPPED start{};
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), record, kRecordSize, &got, &start) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    return false;
  }
  std::memset(record + got, ' ', kRecordSize - got);
  return true;
}

bool FileLock::WriteRecord(const char (&record)[kRecordSize]) {
  OVERLAPPED start{};
  DWORD put = 0;
  return WriteFile(AsHandle(handle_), record, kRecordSize, &put, &start) && put == kRecordSize;
}

ReadResult ReadWholeFile(const char* path, char* buffer, std::size_t capacity, std::size_t& size,
                         SystemError& error) {
  error = kNoError;
  const HANDLE file =
      CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD reason = GetLastError();
    if (MissingError(reason)) return ReadResult::Missing;
    error = static_cast<SystemError>(reason);
    return ReadResult::Failed;
  }
  if (!IsRegular(file)) {
    CloseHandle(file);
    return ReadResult::NotRegular;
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
      error = static_cast<SystemError>(GetLastError());
      result = ReadResult::Failed;
      break;
    }
    if (got == 0) break;
    size += got;
  }
  CloseHandle(file);
  return result;
}

ReadOnlyFile::~ReadOnlyFile() {
  Close();
}

ReadResult ReadOnlyFile::Open(const char* path) {
  Close();
  error_ = kNoError;
  // Shared for deletion: a series no longer used is removed while a host still reads it.
  const HANDLE file =
      CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD reason = GetLastError();
    error_ = static_cast<SystemError>(reason);
    if (MissingError(reason)) return ReadResult::Missing;
    // A folder is not opened at all without backup semantics: told by its attributes.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error_ = kNotRegular;
      return ReadResult::NotRegular;
    }
    return ReadResult::Failed;
  }
  LARGE_INTEGER size{};
  if (!IsRegular(file) || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    error_ = kNotRegular;
    return ReadResult::NotRegular;
  }
  handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(file));
  size_ = static_cast<unsigned long long>(size.QuadPart);
  return ReadResult::Read;
}

void ReadOnlyFile::Close() {
  // Closing a file only read loses nothing, whatever CloseHandle answers.
  if (open()) CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
  size_ = 0;
}

bool ReadOnlyFile::ReadAt(unsigned long long offset, void* out, std::size_t size) const {
  if (!open()) return false;
  auto* bytes = static_cast<char*>(out);
  for (std::size_t done = 0; done < size;) {
    OVERLAPPED at{};
    const unsigned long long where = offset + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(size - done);
    if (!ReadFile(AsHandle(handle_), bytes + done, want, &got, &at) || got == 0) return false;
    done += got;
  }
  return true;
}

SystemError RemoveFile(const char* path) {
  if (DeleteFileA(path)) return kNoError;
  const DWORD reason = GetLastError();
  return MissingError(reason) ? kNoError : static_cast<SystemError>(reason);
}

SystemError CheckReplaceable(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  char folder[MAX_PATH * 2];
  FolderOf(path, folder, sizeof folder);
  ULARGE_INTEGER available{};
  if (GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr) && available.QuadPart == 0) {
    return ERROR_DISK_FULL;
  }
  return kNoError;
}

SystemError ReplaceFileAtomically(const char* path, const char* bytes, std::size_t size) {
  char temporary[MAX_PATH * 2];
  const int length = std::snprintf(temporary, sizeof temporary, "%s.new", path);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  // CREATE_NEW fails on anything at the name, a link included; under the per-user
  // application data folder a new file takes the folder's private permissions.
  HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, kNoFollow, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    // A writer killed before its rename: the name is removed, never opened.
    if (!DeleteFileA(temporary)) return static_cast<SystemError>(GetLastError());
    file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, kNoFollow, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return static_cast<SystemError>(GetLastError());
  DWORD written = 0;
  SystemError error = kNoError;
  if (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) || written != size) {
    error = LastErrorOr(ERROR_DISK_FULL);
  }
  if (!CloseHandle(file) && error == kNoError) error = static_cast<SystemError>(GetLastError());
  if (error == kNoError && !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
    error = static_cast<SystemError>(GetLastError());
  }
  if (error != kNoError) DeleteFileA(temporary);
  return error;
}

SystemError MakeDirectories(const char* path) {
  char partial[MAX_PATH * 2];
  const std::size_t length = std::strlen(path);
  if (length == 0) return ERROR_PATH_NOT_FOUND;
  if (length >= sizeof partial) return ERROR_FILENAME_EXCED_RANGE;
  std::memcpy(partial, path, length + 1);
  for (std::size_t i = 1; i <= length; ++i) {
    const char byte = partial[i];
    if (byte != '\\' && byte != '/' && byte != '\0') continue;
    if (partial[i - 1] == ':') continue;  // a drive, "C:\"
    partial[i] = '\0';
    if (!CreateDirectoryA(partial, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return static_cast<SystemError>(GetLastError());
    }
    partial[i] = byte;
  }
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<SystemError>(GetLastError());
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kNoError : ERROR_DIRECTORY;
}

AppendResult AppendToOwnFile(const char* path, const char* header, const char* bytes,
                             std::size_t size, std::size_t& sizeAfter, SystemError& error) {
  const DWORD headerSize = static_cast<DWORD>(std::strlen(header));
  // Written at the end, found under the lock; write access also lets a failed write be cut off.
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  error = kNoError;
  HANDLE file = CreateFileA(path, kAccess, kShareAll, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
  if (file == INVALID_HANDLE_VALUE && MissingError(GetLastError())) {
    file = CreateFileA(path, kAccess, kShareAll, nullptr, CREATE_NEW, kNoFollow, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) return AppendResult::Foreign;
      error = static_cast<SystemError>(GetLastError());
      return AppendResult::Failed;
    }
    DWORD put = 0;
    if (!WriteFile(file, header, headerSize, &put, nullptr) || put != headerSize) {
      error = LastErrorOr(ERROR_DISK_FULL);
      CloseHandle(file);
      DeleteFileA(path);  // ours, just made: no log rather than one without its header
      return AppendResult::Failed;
    }
  } else if (file == INVALID_HANDLE_VALUE) {
    error = static_cast<SystemError>(GetLastError());
    return AppendResult::Failed;
  }
  char begins[64];
  OVERLAPPED start{};
  DWORD got = 0;
  LARGE_INTEGER length{};
  const bool ours = IsRegular(file) && headerSize <= sizeof begins &&
                    ReadFile(file, begins, headerSize, &got, &start) && got == headerSize &&
                    std::memcmp(begins, header, headerSize) == 0 && GetFileSizeEx(file, &length);
  if (!ours) {
    CloseHandle(file);
    return AppendResult::Foreign;
  }
  DWORD put = 0;
  const bool written = SetFilePointerEx(file, length, nullptr, FILE_BEGIN) &&
                       WriteFile(file, bytes, static_cast<DWORD>(size), &put, nullptr) &&
                       put == size;
  if (!written) {
    error = LastErrorOr(ERROR_DISK_FULL);
    // Part of the bytes may have gone in: the file is cut back to what it held, so that no
    // half line is left for the next one to run into.
    if (SetFilePointerEx(file, length, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  }
  sizeAfter = static_cast<std::size_t>(length.QuadPart) + (written ? size : 0);
  CloseHandle(file);
  return written ? AppendResult::Appended : AppendResult::Failed;
}

SystemError RenameFile(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)
             ? kNoError
             : static_cast<SystemError>(GetLastError());
}

long long WallClockMicroseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr unsigned long long kFrom1601To1970 = 116444736000000000ULL;  // 100 ns ticks
  return static_cast<long long>((ticks - kFrom1601To1970) / 10);
}

long long MonotonicMicroseconds() {
  return static_cast<long long>(GetTickCount64()) * 1000;
}

void PauseMicroseconds(long long microseconds) {
  // Windows pauses in whole milliseconds at best.
  Sleep(static_cast<DWORD>(microseconds < 1000 ? 1 : microseconds / 1000));
}

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

void AppendToFile(const char* path, const char* bytes, std::size_t size) {
  const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  // The trace is for people debugging: a line it cannot take is lost, as documented.
  WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

bool AbsolutePath(const char* path, char* out, std::size_t capacity) {
  const DWORD length = GetFullPathNameA(path, static_cast<DWORD>(capacity), out, nullptr);
  return length > 0 && length < capacity;
}

bool UserStateFolder(char* out, std::size_t capacity) {
  const char* folder = std::getenv("LOCALAPPDATA");
  if (folder == nullptr || folder[0] == '\0') return false;
  const int length = std::snprintf(out, capacity, "%s", folder);
  return length > 0 && static_cast<std::size_t>(length) < capacity;
}

}  // namespace platform
