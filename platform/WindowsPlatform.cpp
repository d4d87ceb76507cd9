// The platform layer for Windows, 32-bit (the build we ship) and 64-bit.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/Platform.h"

namespace platform {
namespace {

// The code of the software exception a run failure stands for when the system is asked
// about it; the system's own exceptions use the top bits.
constexpr DWORD kRunFailureCode = 0x0EEDFADE;

struct LibraryImage {
  HMODULE module = nullptr;
  char fileName[MAX_PATH] = {};
  DeviceFaultReporter reporter = nullptr;
};
LibraryImage g_library;

std::string_view BaseName(std::string_view path) {
  const auto separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

HMODULE ModuleAt(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  return GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module) ? module : nullptr;
}

std::string ModuleFileName(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  return std::string(BaseName(std::string_view(path, length)));
}

// Reached for every exception no handler took: an access violation inside the device
// library is reported; a run failure the program asks about goes on to its report; anything
// else is left to the system.
LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == kRunFailureCode) return EXCEPTION_EXECUTE_HANDLER;
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && g_library.reporter != nullptr &&
      record->NumberParameters >= 2 && ModuleAt(record->ExceptionAddress) == g_library.module) {
    const auto instruction = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
    g_library.reporter(DeviceFault{g_library.fileName, instruction,
                                   instruction - reinterpret_cast<std::uintptr_t>(g_library.module),
                                   static_cast<std::uintptr_t>(record->ExceptionInformation[1]),
                                   record->ExceptionInformation[0] == 1});
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void PrepareProcess() {
  // Failures are reported on standard output, never in a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

std::optional<std::string_view> CommandLineText() {
  return GetCommandLineA();
}

char DecimalMark() {
  char separator[2];
  // Room for one byte and its NUL: a longer separator fails and gives the point.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator) == 0) {
    return '.';
  }
  return separator[0] != '\0' ? separator[0] : '.';
}

OutputKind OpenStandardOutput() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return OutputKind::Missing;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return OutputKind::CharacterDevice;
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
      return OutputKind::Other;
    default:
      return OutputKind::Missing;
  }
}

bool EnableTerminalSequences() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) &&
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool TerminalSize(int& columns, int& rows) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen)) return false;
  columns = screen.srWindow.Right - screen.srWindow.Left + 1;
  rows = screen.srWindow.Bottom - screen.srWindow.Top + 1;
  return columns > 0 && rows > 0;
}

void WriteStandardOutput(const char* bytes, std::size_t count) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(count), &written, nullptr);
}

std::optional<ModuleLocation> LocateModule(std::uintptr_t position) {
  const HMODULE module = ModuleAt(reinterpret_cast<const void*>(position));
  if (module == nullptr) return std::nullopt;
  std::string name = ModuleFileName(module);
  if (name.empty()) return std::nullopt;
  return ModuleLocation{std::move(name), position - reinterpret_cast<std::uintptr_t>(module)};
}

std::string ProgramFileName() {
  std::string name = ModuleFileName(nullptr);
  return name.empty() ? std::string("z8055.exe") : name;
}

[[noreturn]] void EndProcess(int status) {
  ExitProcess(static_cast<UINT>(status));
}

void CatchDeviceLibraryFaults(const void* addressInLibrary, DeviceFaultReporter reporter) {
  g_library.module = ModuleAt(addressInLibrary);
  if (g_library.module == nullptr) return;
  const std::string name = ModuleFileName(g_library.module);
  std::memcpy(g_library.fileName, name.c_str(),
              std::min(name.size(), sizeof g_library.fileName - 1));
  g_library.reporter = reporter;
  SetUnhandledExceptionFilter(TopLevelFilter);
}

bool SystemTakesFailure(std::uintptr_t position) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = kRunFailureCode;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(position);
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  if (UnhandledExceptionFilter(&pointers) != EXCEPTION_CONTINUE_SEARCH) return false;
  // A debugger is watching: it gets the failure instead of the report.
  RaiseException(kRunFailureCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return true;
}

}  // namespace platform
