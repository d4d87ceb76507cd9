// Libraries loaded while a program runs, on Windows.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/Module.h"

namespace platform {
namespace {

void SayWhy(char* error, std::size_t capacity) {
  const DWORD code = GetLastError();
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     error, static_cast<DWORD>(capacity), nullptr);
  if (length == 0) std::snprintf(error, capacity, "system error %lu", code);
  // The system's text ends with a line end.
  for (std::size_t end = std::strlen(error); end > 0 && std::strchr(".\r\n ", error[end - 1]);
       --end) {
    error[end - 1] = '\0';
  }
}

}  // namespace

Module LoadModule(const char* path, char* error, std::size_t capacity) {
  // A path with a folder is loaded with its folder searched first for what it imports.
  const bool hasFolder = std::strpbrk(path, "\\/") != nullptr;
  const HMODULE module =
      LoadLibraryExA(path, nullptr, hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (module != nullptr) return reinterpret_cast<Module>(module);
  SayWhy(error, capacity);
  // The system's words name neither the file nor where a name alone was looked for.
  const std::size_t length = std::strlen(error);
  std::snprintf(error + length, capacity - length,
                hasFolder ? " (%s)"
                          : " (%s, looked for in "
                            "the program's folder, the system's folders and PATH)",
                path);
  return nullptr;
}

Module LoadModuleBeside(const void* address, const char* fileName, char* error,
                        std::size_t capacity) {
  HMODULE self = nullptr;
  char own[MAX_PATH];
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  const DWORD length = GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &self)
                           ? GetModuleFileNameA(self, own, sizeof own)
                           : 0;
  if (length == 0 || length >= sizeof own) {
    std::snprintf(error, capacity, "the folder of this library is not known");
    return nullptr;
  }
  const char* separator = std::strrchr(own, '\\');
  const int folder = separator == nullptr ? 0 : static_cast<int>(separator - own + 1);
  char path[MAX_PATH * 2];
  const int written = std::snprintf(path, sizeof path, "%.*s%s", folder, own, fileName);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) {
    std::snprintf(error, capacity, "the path of %s is too long", fileName);
    return nullptr;
  }
  return LoadModule(path, error, capacity);
}

void* ModuleFunction(Module module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace platform
