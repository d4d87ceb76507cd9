// The platform layer for Linux and other POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <link.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

namespace platform {
namespace {

// The zeroed action has an empty mask and no flags. sigaction may be called inside a signal
// handler, so OnFault can use this too.
void SetSignalAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigaction(signal, &action, nullptr);
}

// The result is a view into `path` and lives no longer than it does: "/usr/lib/libx.so" gives
// "libx.so", and a path with no slash comes back whole.
std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Set once by CatchDeviceLibraryFaults, read by the signal handler.
struct LibraryImage {
  // The span is half open: `end` is the first address past the highest segment.
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  // The load address that offsets are counted from. It differs from `start` when the lowest
  // segment's p_vaddr is not zero.
  std::uintptr_t base = 0;
  // Fixed storage, so that the signal handler has the name at hand without allocating.
  char fileName[256] = {};
  DeviceFaultReporter reporter = nullptr;
};
LibraryImage g_library;

// Standard output was closed when the process started.
bool g_standardOutputMissing = false;

struct ImageSearch {
  std::uintptr_t address;
  LibraryImage* image;
};

// Finds the loaded object whose segments hold the address and records the span of all its
// loadable segments, so that the signal handler only has to compare.
int FindImage(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ImageSearch*>(data);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    const std::uintptr_t end = start + header.p_memsz;
    low = start < low ? start : low;
    high = end > high ? end : high;
    holds = holds || (search->address >= start && search->address < end);
  }
  // Zero lets dl_iterate_phdr go on to the next object; the 1 below ends the walk and becomes its
  // result, which tells the caller that the image was filled in.
  if (!holds) return 0;
  search->image->start = low;
  search->image->end = high;
  search->image->base = info->dlpi_addr;
  return 1;
}

std::uintptr_t FaultingInstruction(const void* context) {
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(machine->gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->pc);
#else
  (void)machine;
  // No instruction is known on other processors; zero lies below a loaded library's span, so
  // OnFault leaves the fault to the system.
  return 0;
#endif
}

bool FaultWasWrite(const void* context) {
#if defined(__x86_64__) || defined(__i386__)
  // Bit 1 of the page-fault error code is set for a write access.
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
  return (machine->gregs[REG_ERR] & 2) != 0;
#else
  (void)context;
  return false;
#endif
}

// Should the reporter return, control falls through to the default action as well: the faulting
// instruction runs again, faults again, and this time ends the process.
void OnFault(int signal, siginfo_t* info, void* context) {
  const std::uintptr_t instruction = FaultingInstruction(context);
  if (g_library.reporter != nullptr && instruction >= g_library.start &&
      instruction < g_library.end) {
    g_library.reporter(DeviceFault{g_library.fileName, instruction, instruction - g_library.base,
                                   reinterpret_cast<std::uintptr_t>(info->si_addr),
                                   FaultWasWrite(context)});
  }
  // Not ours to report: the default action runs when the handler returns.
  SetSignalAction(signal, SIG_DFL);
}

}  // namespace

void PrepareProcess() {
  // With SIGPIPE ignored, a write to a pipe without a reader fails with EPIPE instead.
  SetSignalAction(SIGPIPE, SIG_IGN);
  // Started with standard output closed: keep descriptor 1 taken so that no file opened
  // later (by the program or the device library) receives the result line.
  struct stat status;
  if (::fstat(STDOUT_FILENO, &status) == -1 && errno == EBADF) {
    const int placeholder = ::open("/dev/null", O_WRONLY);
    if (placeholder > STDOUT_FILENO) ::close(placeholder);
    // Remembered here because a later fstat would succeed on the placeholder, and /dev/null would
    // pass for a console, being a character device.
    g_standardOutputMissing = true;
  }
}

std::optional<std::string_view> CommandLineText() {
  return std::nullopt;
}

char DecimalMark() {
  // The empty name takes the locale from the environment. The process's own locale stays as it is,
  // so number formatting elsewhere does not change.
  const locale_t user = ::newlocale(LC_NUMERIC_MASK, "", locale_t{});
  if (user == locale_t{}) return '.';
  const char* separator = ::nl_langinfo_l(RADIXCHAR, user);
  // Copied out before freelocale, since `separator` points into the locale's data. A separator of
  // two or more bytes fails the test on its second byte and gives '.'.
  const char mark =
      separator != nullptr && separator[0] != '\0' && separator[1] == '\0' ? separator[0] : '.';
  ::freelocale(user);
  return mark;
}

OutputKind OpenStandardOutput() {
  struct stat status;
  if (g_standardOutputMissing || ::fstat(STDOUT_FILENO, &status) != 0) return OutputKind::Missing;
  return S_ISCHR(status.st_mode) ? OutputKind::CharacterDevice : OutputKind::Other;
}

bool EnableTerminalSequences() {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool TerminalSize(int& columns, int& rows) {
  winsize size{};
  // Some terminals report a size of 0 by 0, which counts as none; `columns` and `rows` are then
  // left untouched.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return false;
  }
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

void WriteStandardOutput(const char* bytes, std::size_t count) {
  ssize_t written;
  do {
    // Only a write interrupted before it took any byte is repeated; a short write is not
    // continued.
    written = ::write(STDOUT_FILENO, bytes, count);
  } while (written < 0 && errno == EINTR);
}

std::optional<ModuleLocation> LocateModule(std::uintptr_t position) {
  Dl_info info;
  if (position == 0 || ::dladdr(reinterpret_cast<void*>(position), &info) == 0 ||
      info.dli_fname == nullptr) {
    return std::nullopt;
  }
  const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  Dl_info program;
  // For the program itself the loader may give the name it was started by, so an equal image base
  // selects ProgramFileName instead. The offset is plain subtraction: position 0x401136 in an
  // image at 0x400000 gives 0x1136.
  const bool inProgram = ::dladdr(reinterpret_cast<void*>(&ProgramFileName), &program) != 0 &&
                         program.dli_fbase == info.dli_fbase;
  return ModuleLocation{inProgram ? ProgramFileName() : std::string(BaseName(info.dli_fname)),
                        position - base};
}

std::string ProgramFileName() {
  char path[4096];
  // readlink writes no terminating NUL, so the length it returns bounds the view.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return "z8055";
  return std::string(BaseName(std::string_view(path, static_cast<std::size_t>(length))));
}

[[noreturn]] void EndProcess(int status) {
  ::_exit(status);
}

bool SystemTakesFailure(std::uintptr_t) {
  return false;
}

// The order matters: the image span and name are complete before the reporter is set, and the
// handlers go in last. An address in no loaded object installs nothing.
void CatchDeviceLibraryFaults(const void* addressInLibrary, DeviceFaultReporter reporter) {
  ImageSearch search{reinterpret_cast<std::uintptr_t>(addressInLibrary), &g_library};
  if (::dl_iterate_phdr(FindImage, &search) == 0) return;
  Dl_info info;
  if (::dladdr(addressInLibrary, &info) != 0 && info.dli_fname != nullptr) {
    const std::string_view name = BaseName(info.dli_fname);
    // One byte is kept back so that the zero-filled array stays terminated: a name of 300 bytes is
    // cut to 255.
    const std::size_t size = std::min(name.size(), sizeof g_library.fileName - 1);
    std::memcpy(g_library.fileName, name.data(), size);
  }
  g_library.reporter = reporter;

  // A fault may come from a smashed stack: the handler runs on a stack of its own.
  static char alternateStack[64 * 1024];
  // The system keeps using this memory after the call, hence the static array. An alternate stack
  // belongs to the thread that sets it, here the caller's.
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = OnFault;
  // SA_SIGINFO makes the system pass the fault address and machine context that OnFault reads;
  // SA_ONSTACK selects the stack set above.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigaction(SIGSEGV, &action, nullptr);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace platform
