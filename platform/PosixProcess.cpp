// Children on POSIX: started with posix_spawnp, and stopped with every process they started,
// found through Linux's /proc as this program's descendants (where there is no /proc, the
// child alone is ended, without being asked first).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/Process.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Each scan freezes one more level of the tree, or gives a stop time to land: far more time
// than a host's depth needs, however many processes the system has to scan.
constexpr auto kFreezeLimit = std::chrono::milliseconds(500);
constexpr auto kFreezePause = std::chrono::milliseconds(2);
// How long the processes have to end once asked, and to go once killed; how often to look.
constexpr auto kAskedWait = std::chrono::seconds(1);
constexpr auto kKilledWait = std::chrono::seconds(2);
constexpr int kKillRounds = 3;
constexpr auto kLookPause = std::chrono::milliseconds(10);

// A process as /proc/<pid>/stat shows it.
struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  std::uint64_t started = 0;  // clock ticks since boot
  char state = '?';
};

// Neither running nor able to start anything: stopped, traced, or already ended.
bool Frozen(char state) {
  return std::string_view("TtZXx").find(state) != std::string_view::npos;
}

template <typename Number>
bool ReadWhole(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// False once the process has gone, or where there is no /proc.
bool ReadProcess(pid_t pid, Process& process) {
  char path[32] = "/proc/";
  char* const digits = path + std::strlen(path);
  const auto written = std::to_chars(digits, path + sizeof path - 6, pid);
  std::memcpy(written.ptr, "/stat", 6);
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char text[1024];
  ssize_t size = 0;
  do {
    size = read(file, text, sizeof text);
  } while (size < 0 && errno == EINTR);
  close(file);  // only read: nothing to lose
  if (size <= 0) return false;
  // The second field, the program's name in parentheses, may hold spaces and parentheses of
  // its own: the fields that matter follow the last ')'.
  const std::string_view line(text, static_cast<std::size_t>(size));
  const std::size_t name = line.rfind(')');
  if (name == std::string_view::npos) return false;
  constexpr std::size_t kState = 0, kParent = 1, kStarted = 19;  // counted from the one after it
  std::string_view fields[kStarted + 1];
  std::string_view rest = line.substr(name + 1);
  for (std::string_view& field : fields) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    field = rest.substr(0, rest.find_first_of(" \n"));
    rest.remove_prefix(field.size());
  }
  process.pid = pid;
  process.state = fields[kState].size() == 1 ? fields[kState][0] : '?';
  return process.state != '?' && ReadWhole(fields[kParent], process.parent) &&
         ReadWhole(fields[kStarted], process.started);
}

// Every process of the system, sorted by parent; empty where there is no /proc.
std::vector<Process> ReadProcesses() {
  std::vector<Process> processes;
  DIR* const folder = opendir("/proc");
  if (folder == nullptr) return processes;
  while (const dirent* entry = readdir(folder)) {
    pid_t pid = 0;
    Process process;
    if (ReadWhole(entry->d_name, pid) && pid > 0 && ReadProcess(pid, process)) {
      processes.push_back(process);
    }
  }
  closedir(folder);  // only read: nothing to lose
  std::sort(processes.begin(), processes.end(),
            [](const Process& a, const Process& b) { return a.parent < b.parent; });
  return processes;
}

// The children of `parent` in `processes`; of this program, only those that started no
// earlier than the child, since no process the child started can be older.
std::vector<Process> ChildrenOf(pid_t parent, const std::vector<Process>& processes,
                                const Child& child) {
  const auto [first, last] =
      std::equal_range(processes.begin(), processes.end(), Process{0, parent, 0, '?'},
                       [](const Process& a, const Process& b) { return a.parent < b.parent; });
  std::vector<Process> children;
  for (auto process = first; process != last; ++process) {
    if (parent != getpid() || process->started >= child.started) children.push_back(*process);
  }
  return children;
}

// The child's processes, parents before their children, all stopped with SIGSTOP so that
// none can start another. Pids are reused: a process is signalled only once /proc, read just
// then, shows it under a parent that is this program or already stopped, which can no longer
// reap it, so that its pid keeps naming it until this program lets the parent go on. Past the
// time limit, whatever the last scan found.
std::vector<Process> Freeze(const Child& child) {
  std::vector<Process> family;
  const Clock::time_point deadline = Clock::now() + kFreezeLimit;
  for (bool settled = false; !settled && Clock::now() < deadline;) {
    const std::vector<Process> processes = ReadProcesses();
    family.clear();
    settled = true;
    std::vector<pid_t> stoppedParents{getpid()};
    for (std::size_t next = 0; next < stoppedParents.size(); ++next) {
      const pid_t parent = stoppedParents[next];
      for (const Process& seen : ChildrenOf(parent, processes, child)) {
        Process now;
        if (!ReadProcess(seen.pid, now) || now.parent != parent) {
          settled = false;  // it ended, or was someone else's: the next scan tells
          continue;
        }
        family.push_back(now);
        if (Frozen(now.state)) {
          stoppedParents.push_back(now.pid);
        } else {
          // Its children wait for the next scan, once it cannot reap them any more.
          kill(now.pid, SIGSTOP);  // fails only for a process already gone
          settled = false;
        }
      }
    }
    if (!settled) std::this_thread::sleep_for(kFreezePause);
  }
  return family;
}

void Signal(const std::vector<Process>& family, int signal) {
  for (const Process& process : family) kill(process.pid, signal);  // gone already: done
}

// The child's processes as `processes` shows them, parents before their children.
std::vector<Process> FamilyOf(const Child& child, const std::vector<Process>& processes) {
  std::vector<Process> family;
  std::vector<pid_t> parents{getpid()};
  for (std::size_t next = 0; next < parents.size(); ++next) {
    for (const Process& process : ChildrenOf(parents[next], processes, child)) {
      family.push_back(process);
      parents.push_back(process.pid);
    }
  }
  return family;
}

// Reaps what has ended of the child's processes that are this program's children (the child,
// and the orphans it was given); true once none of the child's processes is left.
bool ReapEnded(Child& child) {
  const std::vector<Process> family = FamilyOf(child, ReadProcesses());
  std::size_t left = family.size();
  for (const Process& process : family) {
    int status = 0;
    if (process.parent != getpid() || waitpid(process.pid, &status, WNOHANG) != process.pid) {
      continue;
    }
    --left;
    if (process.pid == static_cast<pid_t>(child.id)) child.running = false;
  }
  return left == 0;
}

bool AwaitEnd(Child& child, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!ReapEnded(child)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookPause);
  }
  return true;
}

}  // namespace

void AdoptDescendants() {
#ifdef __linux__
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // fails only before Linux 3.4, which has no such thing
#endif
}

namespace {

// Starts the child with its standard output and error on `outputs` (the write ends of two
// pipes), or both on this program's standard error when there are none.
std::string Spawn(const std::vector<std::string>& arguments, const std::string& folder,
                  Child& child, const int* outputs) {
  if (arguments.empty()) return "no program to start";
  // Told here, with the folder's name, rather than as the child's failure to start.
  if (!folder.empty()) {
    struct stat about;
    const int refused = stat(folder.c_str(), &about) != 0 ? errno
                        : S_ISDIR(about.st_mode)          ? 0
                                                          : ENOTDIR;
    if (refused != 0) return folder + ": " + std::strerror(refused);
  }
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
      (outputs == nullptr
           ? posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO) == 0
           : posix_spawn_file_actions_adddup2(&actions, outputs[0], STDOUT_FILENO) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions, outputs[1], STDERR_FILENO) == 0) &&
      (folder.empty() || posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0) &&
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
  // Not reaped yet, so the pid still names it; without /proc every child of ours counts.
  Process process;
  child = {pid, 0, ReadProcess(pid, process) ? process.started : 0, true};
  return {};
}

void ClosePipe(std::intptr_t& pipe) {
  if (pipe == kNoPipe) return;
  close(static_cast<int>(pipe));  // only read from: nothing to lose
  pipe = kNoPipe;
}

}  // namespace

std::string StartChild(const std::vector<std::string>& arguments, const std::string& folder,
                       Child& child) {
  return Spawn(arguments, folder, child, nullptr);
}

std::string StartCapturedChild(const std::vector<std::string>& arguments, Child& child,
                               CapturedOutput& output) {
  // Close-on-exec from the start: no other child, started now or later, holds an end of these.
  int ends[2][2] = {{-1, -1}, {-1, -1}};
  for (int(&pair)[2] : ends) {
    if (pipe2(pair, O_CLOEXEC) != 0) {
      const int error = errno;
      for (const int(&opened)[2] : ends) {
        for (const int end : opened) {
          if (end >= 0) close(end);  // never used: nothing to lose
        }
      }
      return std::strerror(error);
    }
  }
  // The child's copies, made by dup2, are not closed on exec; ours of the write ends go at once,
  // so that a pipe ends when the child's processes have gone.
  const int writeEnds[2] = {ends[0][1], ends[1][1]};
  std::string failed = Spawn(arguments, {}, child, writeEnds);
  for (const int end : writeEnds) close(end);  // the child has its own: nothing to lose
  output = {};
  for (int stream = 0; stream < 2; ++stream) {
    if (failed.empty()) {
      output.pipes[stream] = ends[stream][0];
    } else {
      close(ends[stream][0]);  // never read: nothing to lose
    }
  }
  return failed;
}

bool ReadCapturedOutput(CapturedOutput& output, int milliseconds, OutputSink sink, void* context) {
  pollfd watched[2];
  nfds_t count = 0;
  int streams[2];
  for (int stream = 0; stream < 2; ++stream) {
    if (output.pipes[stream] == kNoPipe) continue;
    watched[count] = {static_cast<int>(output.pipes[stream]), POLLIN, 0};
    streams[count++] = stream;
  }
  if (count == 0) return false;
  if (poll(watched, count, milliseconds) < 0) return true;  // a signal came: the caller looks again
  for (nfds_t i = 0; i < count; ++i) {
    if (watched[i].revents == 0) continue;
    // One read of what poll saw never waits.
    char bytes[65536];
    const ssize_t size = read(watched[i].fd, bytes, sizeof bytes);
    if (size > 0) {
      sink(context, streams[i], bytes, static_cast<std::size_t>(size));
    } else if (size == 0 || errno != EINTR) {
      ClosePipe(output.pipes[streams[i]]);
    }
  }
  return output.pipes[0] != kNoPipe || output.pipes[1] != kNoPipe;
}

void CloseCapturedOutput(CapturedOutput& output) {
  for (std::intptr_t& pipe : output.pipes) ClosePipe(pipe);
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
  if (child.id == 0) return;  // never started, or stopped already
  const std::vector<Process> family = Freeze(child);
  Signal(family, SIGTERM);
  // Children first, so that none is reaped, and its pid given away, before it is woken too.
  for (auto process = family.rbegin(); process != family.rend(); ++process) {
    kill(process->pid, SIGCONT);  // gone already: done
  }
  if (!AwaitEnd(child, kAskedWait)) {
    for (int round = 0; round < kKillRounds; ++round) {
      Signal(Freeze(child), SIGKILL);
      if (AwaitEnd(child, kKilledWait)) break;
    }
  }
  // Without /proc nothing was found; with it, a child that even SIGKILL has not ended yet,
  // stuck in the system, is waited for rather than left unreaped.
  if (child.running) {
    kill(static_cast<pid_t>(child.id), SIGKILL);  // not reaped yet, so still ours
    int status = 0;
    waitpid(static_cast<pid_t>(child.id), &status, 0);
  }
  child = {};
}

void SetEnvironment(const char* name, const char* value) {
  setenv(name, value, 1);
}

}  // namespace platform
