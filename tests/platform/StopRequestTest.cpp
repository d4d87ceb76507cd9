// How a stop request of platform/Service.h ends a program: a helper program takes the request
// and ends as it asked, which its parent (a shell, here this test) sees as a death by that
// signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace {

// Far longer than the helper should need: only a helper that never answers runs into it.
constexpr int kPatienceMilliseconds = 20000;

// What the helper writes until it has written `lines` lines or closed its output; on the way,
// the reading gives up after the patience without a byte.
std::string ReadLines(int from, int lines) {
  std::string text;
  char byte = 0;
  while (lines > 0) {
    pollfd ready{from, POLLIN, 0};
    if (poll(&ready, 1, kPatienceMilliseconds) <= 0) break;
    const ssize_t got = read(from, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text += byte;
    if (byte == '\n') --lines;
  }
  return text;
}

struct Ended {
  std::string before;  // what the helper wrote before its wait
  std::string after;   // what it wrote after, the rest of its output
  int status = 0;
};

// Starts the helper with `argument`, sends it `signal` (none for 0) once it waits for one, and
// `then` (none for 0) a moment later, and reaps it.
Ended RunHelper(const char* argument, int signal, int then) {
  Ended ended;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "no pipe";
    return ended;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  // Whatever this test inherited (a shell's background job ignores SIGINT), the helper starts
  // with the defaults a program from a terminal has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, stop);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string program = Z8055_STOP_REQUEST_HELPER;
  std::string word = argument;
  char* arguments[] = {program.data(), word.data(), nullptr};
  pid_t helper = 0;
  const int error =
      posix_spawn(&helper, program.c_str(), &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[1]);
  if (error != 0) {
    close(pipeEnds[0]);
    ADD_FAILURE() << "the helper did not start: " << error;
    return ended;
  }
  ended.before = ReadLines(pipeEnds[0], 1);
  if (signal != 0) kill(helper, signal);
  if (then != 0) {
    usleep(100000);
    kill(helper, then);
  }
  ended.after = ReadLines(pipeEnds[0], 2);
  close(pipeEnds[0]);
  // A helper that does not end fails the test, rather than hanging it.
  for (int look = 0; look < kPatienceMilliseconds / 10; ++look) {
    if (waitpid(helper, &ended.status, WNOHANG) == helper) return ended;
    usleep(10000);
  }
  kill(helper, SIGKILL);
  waitpid(helper, &ended.status, 0);
  return ended;
}

TEST(StopRequest, EndsTheProgramByTheSignalThatAskedIt) {
  const struct {
    const char* argument;
    int sent;
    int then;   // sent a moment later, or none
    int taken;  // what StopRequestSignal answers after the wait
    int ends;   // the signal that ends the helper
  } rows[] = {
      {"", SIGINT, 0, SIGINT, SIGINT},
      {"", SIGTERM, 0, SIGTERM, SIGTERM},
      {"", SIGHUP, 0, SIGHUP, SIGHUP},
      // A signal the program started with ignored (nohup) stays ignored; the others are taken.
      {"ignoring", SIGINT, SIGTERM, SIGTERM, SIGTERM},
      // A wait of no time at all still takes a request made before it.
      {"looking", SIGTERM, 0, SIGTERM, SIGTERM},
      // Without a request taken, it ends as SIGTERM would have ended it.
      {"unasked", 0, 0, 0, SIGTERM},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("signal " + std::to_string(row.sent) + " " + row.argument);
    const Ended ended = RunHelper(row.argument, row.sent, row.then);
    EXPECT_EQ(ended.before, "0\n");
    EXPECT_EQ(ended.after, std::to_string(row.taken) + "\n");
    EXPECT_TRUE(WIFSIGNALED(ended.status)) << "status " << ended.status;
    EXPECT_EQ(WIFSIGNALED(ended.status) ? WTERMSIG(ended.status) : 0, row.ends);
  }
}

}  // namespace
