// The host programs of platform/Process.h, started and stopped for real through sh: every
// process a host starts goes with it, those that left its session or were orphaned included,
// and a host runs in the folder it is given. Linux only: what is left is read from /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far longer than any wait here should take: only a wait that would never end runs into it.
constexpr auto kPatience = std::chrono::seconds(20);

bool WaitUntil(const std::function<bool()>& done) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Every process below this one, zombies included, as /proc shows them: read here
// independently of the code under test.
std::vector<pid_t> OurDescendants() {
  std::map<pid_t, pid_t> parents;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string text;
    std::getline(file, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;  // gone between the listing and the read
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    parents[std::stoi(name)] = parent;
  }
  std::vector<pid_t> below;
  for (const auto& [pid, parent] : parents) {
    pid_t up = parent;
    for (std::size_t step = 0; step < parents.size() && up > 1 && up != getpid(); ++step) {
      const auto next = parents.find(up);
      up = next == parents.end() ? 0 : next->second;
    }
    if (up == getpid()) below.push_back(pid);
  }
  return below;
}

class ProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::AdoptDescendants(); }

  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("z8055-process-" + std::string(test->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  // Whatever a failed test left is not left to the next one.
  void TearDown() override {
    for (const pid_t pid : OurDescendants()) kill(pid, SIGKILL);
    WaitUntil([] {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return OurDescendants().empty();
    });
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
};

struct StopCase {
  const char* name;
  // Run by sh in the test's folder; it writes the pid of each process it starts to `pids`.
  const char* script;
  std::size_t pids;
  std::size_t processes;  // how many of ours to wait for before stopping it, the host's included
  bool hostEnds;          // it ends by itself, leaving its orphans
  bool asked;             // it writes `asked` when SIGTERM reaches it
};

const StopCase kStopCases[] = {
    {"a grandchild, one that left the session, and an orphan",
     R"(trap 'echo asked > asked; exit 0' TERM
        echo $$ >> pids
        sh -c 'echo $$ >> pids; exec sleep 300' &
        setsid sh -c 'echo $$ >> pids; exec sleep 300' &
        (sh -c 'echo $$ >> pids; exec sleep 300' &)
        wait)",
     4, 4, false, true},
    {"a host and a descendant in a session of its own, both deaf to SIGTERM",
     R"(trap '' TERM
        echo $$ >> pids
        setsid sh -c 'echo $$ >> pids; exec sleep 300' &
        (setsid sh -c 'echo $$ >> pids; exec sleep 300' &)
        while :; do wait; done)",
     3, 3, false, false},
    {"a host that has ended, leaving orphans in sessions of their own",
     R"(setsid sh -c 'echo $$ >> pids; exec sleep 300' &
        (setsid sh -c 'echo $$ >> pids; exec sleep 300' &)
        exit 0)",
     2, 2, true, false},
    {"a host that starts orphans as fast as it can",
     R"(echo $$ >> pids
        i=0
        while [ $i -lt 5000 ]; do (setsid sleep 60 &); i=$((i + 1)); done
        wait)",
     1, 20, false, false},
};

TEST_F(ProcessTest, StopChildEndsAndReapsEveryProcessTheHostStarted) {
  for (const StopCase& row : kStopCases) {
    SCOPED_TRACE(row.name);
    fs::remove(folder_ / "pids");
    fs::remove(folder_ / "asked");
    platform::Child host;
    ASSERT_EQ(platform::StartChild({"sh", "-c", row.script}, folder_.string(), host), "");
    ASSERT_TRUE(WaitUntil([&] { return Lines(folder_ / "pids").size() >= row.pids; }));
    if (row.hostEnds) {
      ASSERT_TRUE(
          WaitUntil([&] { return platform::PollChild(host).end != platform::ChildEnd::Running; }));
    }
    // Each is ours, orphans included: they came to this process, not to init.
    const std::vector<std::string> pids = Lines(folder_ / "pids");
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<pid_t> ours = OurDescendants();
      for (const std::string& pid : pids) {
        if (std::find(ours.begin(), ours.end(), std::stoi(pid)) == ours.end()) return false;
      }
      return ours.size() >= row.processes;
    }));

    const Clock::time_point asked = Clock::now();
    platform::StopChild(host);
    // A bound on a wait that must end, with room for a slow machine: not a measure of speed.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(15));

    EXPECT_FALSE(host.running);
    for (const std::string& pid : pids) {
      errno = 0;
      EXPECT_EQ(kill(std::stoi(pid), 0), -1) << "process " << pid << " is still there";
      EXPECT_EQ(errno, ESRCH) << "process " << pid;
    }
    EXPECT_EQ(OurDescendants(), std::vector<pid_t>{});
    EXPECT_EQ(fs::exists(folder_ / "asked"), row.asked);
  }
}

TEST_F(ProcessTest, StopChildLeavesAloneWhatTheHostDidNotStart) {
  platform::Child other;
  ASSERT_EQ(platform::StartChild({"sleep", "300"}, "", other), "");
  // A clock tick (at most 10 ms) later: a process of the same tick as the host could be its.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  platform::Child never;
  platform::StopChild(never);
  platform::Child host;
  ASSERT_EQ(platform::StartChild({"sh", "-c", "sleep 300 & (sleep 300 &); wait"}, "", host), "");
  ASSERT_TRUE(WaitUntil([] { return OurDescendants().size() >= 4; }));
  platform::StopChild(host);
  // Stopped already: its pid may name another process by now.
  platform::StopChild(host);
  EXPECT_TRUE(platform::PollChild(other).end == platform::ChildEnd::Running)
      << "the child started before the host was stopped with it";
  EXPECT_EQ(OurDescendants(), std::vector<pid_t>{static_cast<pid_t>(other.id)});
  platform::StopChild(other);
  EXPECT_EQ(OurDescendants(), std::vector<pid_t>{});
}

TEST_F(ProcessTest, AHostRunsInTheFolderItIsGiven) {
  fs::create_directories(folder_ / "given");
  const struct {
    std::string folder;
    fs::path expected;
  } rows[] = {
      {(folder_ / "given").string(), fs::canonical(folder_ / "given")},
      {"", fs::canonical(fs::current_path())},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("folder \"" + row.folder + "\"");
    const fs::path out = folder_ / "where";
    fs::remove(out);
    platform::Child host;
    ASSERT_EQ(platform::StartChild({"sh", "-c", "pwd -P > \"$0\"", out.string()}, row.folder, host),
              "");
    ASSERT_TRUE(
        WaitUntil([&] { return platform::PollChild(host).end != platform::ChildEnd::Running; }));
    platform::StopChild(host);
    EXPECT_EQ(Lines(out), std::vector<std::string>{row.expected.string()});
  }
}

TEST_F(ProcessTest, AFolderThatIsMissingOrNoFolderIsRefused) {
  std::ofstream(folder_ / "file") << "not a folder\n";
  const struct {
    fs::path folder;
    const char* why;
  } rows[] = {
      {folder_ / "missing", "No such file or directory"},
      {folder_ / "missing" / "below", "No such file or directory"},
      {folder_ / "file", "Not a directory"},
      {folder_ / "file" / "below", "Not a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder.string());
    platform::Child host;
    EXPECT_EQ(platform::StartChild({"sh", "-c", "touch started"}, row.folder.string(), host),
              row.folder.string() + ": " + row.why);
    EXPECT_FALSE(host.running);
  }
  EXPECT_TRUE(OurDescendants().empty());
  EXPECT_FALSE(fs::exists(fs::current_path() / "started"));
}

}  // namespace
