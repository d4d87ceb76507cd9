// Children on POSIX: started with posix_spawnp in a process group of their own, so that
// stopping one stops what it started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Process.h"

extern char** environ;

namespace platform {

std::string StartChild(const std::vector<std::string>& arguments, Child& child) {
  if (arguments.empty()) return "no program to start";
  std::vector<std::string> copies = arguments;
  std::vector<char*> pointers;
  pointers.reserve(copies.size() + 1);
  for (std::string& argument : copies) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  if (posix_spawn_file_actions_init(&actions) != 0) return std::strerror(ENOMEM);
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::strerror(ENOMEM);
  }
  const bool prepared =
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO) == 0 &&
      posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
      posix_spawnattr_setflags(
          &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = 0;
  const int error =
      prepared ? posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ)
               : ENOMEM;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::strerror(error);
  child = {pid, pid, true};
  return {};
}

ChildStatus PollChild(Child& child) {
  if (!child.running) return {ChildEnd::Exited, 0};
  int status = 0;
  const pid_t ended = waitpid(static_cast<pid_t>(child.id), &status, WNOHANG);
  if (ended == 0) return {ChildEnd::Running, 0};
  child.running = false;
  if (ended > 0 && WIFSIGNALED(status)) return {ChildEnd::Killed, WTERMSIG(status)};
  return {ChildEnd::Exited, ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

void StopChild(Child& child) {
  const auto group = static_cast<pid_t>(child.group);
  if (group > 0) kill(-group, SIGTERM);
  // A second to end as it likes, then no choice; the group goes either way.
  for (int look = 0; look < 100 && child.running; ++look) {
    if (PollChild(child).end != ChildEnd::Running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (group > 0) kill(-group, SIGKILL);
  if (child.running) {
    int status = 0;
    waitpid(static_cast<pid_t>(child.id), &status, 0);
    child.running = false;
  }
}

void SetEnvironment(const char* name, const char* value) {
  setenv(name, value, 1);
}

}  // namespace platform
