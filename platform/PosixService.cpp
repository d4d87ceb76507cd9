// The service layer for POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/Service.h"

extern char** environ;

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The requests to stop that the program takes: all of them, but those it was started with
// ignored (nohup, a script's background job), which it leaves ignored.
sigset_t TakenSignals(bool all) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int stop : kStopSignals) {
    struct sigaction action = {};
    if (!all && sigaction(stop, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, stop);
  }
  return signals;
}

sigset_t g_stopSignals = TakenSignals(true);

sigset_t StopSignals() {
  return g_stopSignals;
}

// The signal of the stop request taken, once one is, so that a later wait answers at once.
std::atomic<int> g_stopSignal{0};

}  // namespace

void PrepareStopRequests() {
  g_stopSignals = TakenSignals(false);
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // fails only for an invalid argument
}

bool WaitForStopRequest(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const sigset_t signals = StopSignals();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (g_stopSignal == 0) {
    int received = -1;
    if (milliseconds < 0) {
      if (sigwait(&signals, &received) != 0) continue;
    } else {
      // A request already made is taken even once the time is out: a wait of 0 only looks.
      const auto left =
          std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()),
                   std::chrono::nanoseconds::zero());
      const timespec pause{static_cast<time_t>(left.count() / 1000000000),
                           static_cast<long>(left.count() % 1000000000)};
      received = sigtimedwait(&signals, nullptr, &pause);
      if (received < 0 && left.count() == 0 && errno == EAGAIN) return false;
      // Interrupted, or out of time: the loop looks at the clock again.
      if (received < 0) continue;
    }
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, received);  // the first one taken is the one
  }
  return true;
}

void KeepRunningOnBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

int StopRequestSignal() {
  return g_stopSignal;
}

void EndAsStopRequested() {
  const int signal = g_stopSignal != 0 ? g_stopSignal.load() : SIGTERM;
  std::fflush(nullptr);  // a signal's death, unlike exit, leaves the C streams' buffers unwritten
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);  // fails only for an invalid signal
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  // Raised while still blocked, it waits; unblocked, it is delivered, and ends the program,
  // before the call returns.
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  // Reached only if the signal did not end the program: the status a shell would have seen.
  std::_Exit(128 + signal);
}

bool OpenInBrowser(const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults = StopSignals();
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  // Each step fails only for want of memory; then no opener is started, rather than one whose
  // output reaches ours.
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  const bool prepared =
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  // The target is one argument of its own: no shell ever reads it.
  char opener[] = "xdg-open";
  std::string argument = target;
  char* arguments[] = {opener, argument.data(), nullptr};
  pid_t child = 0;
  const bool started =
      prepared && posix_spawnp(&child, opener, &actions, &attributes, arguments, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  // An opener that finds no browser says so at once; one that is still running after a while
  // has started one, or waits for it, and is reaped whenever it ends.
  for (int look = 0; look < 40; ++look) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0) return true;  // reaped elsewhere: nothing more can be told
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);  // only reaps it
  }).detach();
  return true;
}

void SetListeningSocketOptions(std::uintptr_t socket) {
  const int yes = 1;
  // Without it a port stays taken for a minute after the program ends; a failure leaves only
  // that wait.
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool WaitForReadable(SocketWait* sockets, std::size_t count, int milliseconds) {
  std::vector<pollfd> watched(count);
  for (std::size_t i = 0; i < count; ++i) {
    watched[i].fd = static_cast<int>(sockets[i].socket);
    watched[i].events = POLLIN;
    sockets[i].readable = false;
  }
  if (::poll(watched.data(), count, milliseconds) < 0) return false;
  for (std::size_t i = 0; i < count; ++i) sockets[i].readable = watched[i].revents != 0;
  return true;
}

void RemoveEnvironmentVariable(const char* name) {
  unsetenv(name);  // fails only for a name with '=' in it
}

bool RandomBytes(unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform
