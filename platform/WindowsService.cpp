// The service layer for Windows.
// winsock2.h before windows.h, which would otherwise bring the old winsock.h; shellapi.h
// needs windows.h first.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <bcrypt.h>
// clang-format on

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Service.h"

namespace platform {
namespace {

HANDLE g_stopRequested = nullptr;
// The signal the C run-time gives the first request, once one is taken.
std::atomic<int> g_stopSignal{0};

struct ConsoleEvent {
  DWORD event;
  int signal;
};
constexpr ConsoleEvent kConsoleEvents[] = {
    {CTRL_C_EVENT, SIGINT},       {CTRL_BREAK_EVENT, SIGBREAK},   {CTRL_CLOSE_EVENT, SIGTERM},
    {CTRL_LOGOFF_EVENT, SIGTERM}, {CTRL_SHUTDOWN_EVENT, SIGTERM},
};

BOOL WINAPI OnConsoleControl(DWORD event) {
  for (const ConsoleEvent& known : kConsoleEvents) {
    int none = 0;
    if (known.event == event) g_stopSignal.compare_exchange_strong(none, known.signal);
  }
  SetEvent(g_stopRequested);
  // Closing the console, logging off and shutting down end the process once this handler
  // returns: waiting here gives the program its time to stop.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(5000);
  }
  return TRUE;
}

}  // namespace

void PrepareStopRequests() {
  // Without an event (no handle left), every wait for a stop request ends at once: the program
  // stops rather than run with no way to stop it. Without the handler, Ctrl-C ends the process
  // as it does by default.
  g_stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool WaitForStopRequest(int milliseconds) {
  return WaitForSingleObject(g_stopRequested,
                             milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds)) ==
         WAIT_OBJECT_0;
}

void KeepRunningOnBrokenPipes() {
  // A write to a closed pipe fails with an error on Windows: there is nothing to change.
}

int StopRequestSignal() {
  return g_stopSignal;
}

void EndAsStopRequested() {
  std::fflush(nullptr);  // ExitProcess, unlike exit, leaves the C streams' buffers unwritten
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool OpenInBrowser(const std::string& target) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

void SetListeningSocketOptions(std::uintptr_t socket) {
  const BOOL yes = TRUE;
  // Without it another process could bind the port too; a failure leaves the port as
  // Windows shares it by default.
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool WaitForReadable(SocketWait* sockets, std::size_t count, int milliseconds) {
  std::vector<WSAPOLLFD> watched(count);
  for (std::size_t i = 0; i < count; ++i) {
    watched[i].fd = static_cast<SOCKET>(sockets[i].socket);
    watched[i].events = POLLRDNORM;
    sockets[i].readable = false;
  }
  if (WSAPoll(watched.data(), static_cast<ULONG>(count), milliseconds) == SOCKET_ERROR) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) sockets[i].readable = watched[i].revents != 0;
  return true;
}

void RemoveEnvironmentVariable(const char* name) {
  // Both the C run-time's copy, which getenv reads, and the process's own.
  _putenv_s(name, "");
  SetEnvironmentVariableA(name, nullptr);
}

bool RandomBytes(unsigned char* bytes, std::size_t size) {
  return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace platform
