// What the panel's pages see of the board.
#include "simtool/panel/BoardFeed.h"

#include <algorithm>
#include <exception>

#include "simboard/BoardStore.h"
#include "simboard/CallLog.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/NetworkText.h"

namespace {

// A change reaches every page within one poll of the state, well under the 100 ms a person
// notices; an idle poll costs a few system calls.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kFullReadInterval = std::chrono::seconds(1);
// An idle event stream sends a comment this often, so that proxies and browsers keep it.
constexpr auto kQuietInterval = std::chrono::seconds(15);
// How often a waiting stream looks whether its page is still there: a closed page frees its
// stream, and the worker that serves it, within this time.
constexpr auto kPageCheckInterval = std::chrono::milliseconds(500);
constexpr std::size_t kKeptCallEvents = 64;

// A probe costs the server a connection: once a second is soon enough for a person.
constexpr auto kProbeInterval = std::chrono::seconds(1);

std::string ProblemEvent(const std::string& text) {
  return "event: problem\ndata: " + ErrorDocument(text) + "\n\n";
}

std::string NetworkEvent(const std::string& document) {
  return document.empty() ? std::string() : "event: network\ndata: " + document + "\n\n";
}

}  // namespace

BoardFeed::BoardFeed(std::string logPath, std::optional<std::string> server)
    : statePath_(StatePathText()),
      log_(CallLogTail::FromNow(std::move(logPath))),
      server_(std::move(server)) {}

void BoardFeed::Start(const std::function<bool()>& stopAsked) {
  Poll();
  thread_ = std::thread([this] { Run(); });
  if (server_) {
    // The first page sees the server's answer, not a blank, as it sees the board at once.
    ProbeNetwork(stopAsked);
    networkThread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!changed_.wait_for(lock, kProbeInterval, [this] { return stopping_; })) {
        lock.unlock();
        ProbeNetwork([this] {
          const std::lock_guard<std::mutex> stopLock(mutex_);
          return stopping_;
        });
        lock.lock();
      }
    });
  }
}

void BoardFeed::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // A probe under way ends within kStopCheck of stopping_.
  if (networkThread_.joinable()) networkThread_.join();
}

std::string BoardFeed::NetworkDocument() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return networkDocument_;
}

void BoardFeed::ProbeNetwork(const std::function<bool()>& stopped) {
  std::string document;
  try {
    document = ::NetworkDocument(*server_, ProbeServer(*server_, stopped));
    document.pop_back();             // its line end
  } catch (const std::exception&) {  // out of memory: the pages keep the last answer
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (document == networkDocument_) return;
    networkDocument_ = std::move(document);
    ++networkVersion_;
  }
  changed_.notify_all();
}

bool BoardFeed::Next(Position& position, std::string& events, const std::function<bool()>& open) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!position.started) {
    position = {true, stateVersion_, callSequence_, networkVersion_};
    events = "retry: 1000\n\n" + NetworkEvent(networkDocument_) + stateEvent_;
    return !stopping_;
  }
  const auto news = [&] {
    return stopping_ || stateVersion_ != position.state || callSequence_ != position.calls ||
           networkVersion_ != position.network;
  };
  const auto quiet = std::chrono::steady_clock::now() + kQuietInterval;
  while (!changed_.wait_for(lock, kPageCheckInterval, news)) {
    lock.unlock();
    const bool stillOpen = open();
    lock.lock();
    if (!stillOpen) return false;
    if (std::chrono::steady_clock::now() >= quiet) break;
  }
  if (stopping_) return false;
  if (networkVersion_ != position.network) events += NetworkEvent(networkDocument_);
  if (stateVersion_ != position.state) events += stateEvent_;
  const std::uint64_t oldest = callSequence_ - callEvents_.size();
  for (std::uint64_t n = std::max(position.calls, oldest); n < callSequence_; ++n) {
    events += callEvents_[static_cast<std::size_t>(n - oldest)];
  }
  position.state = stateVersion_;
  position.calls = callSequence_;
  position.network = networkVersion_;
  if (events.empty()) events = ": quiet\n\n";
  return true;
}

void BoardFeed::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!changed_.wait_for(lock, kPollInterval, [this] { return stopping_; })) {
    lock.unlock();
    try {
      Poll();
    } catch (const std::exception& error) {
      // Whatever the board's files hold, the pages hear of it and the server goes on.
      const std::lock_guard<std::mutex> held(mutex_);
      stateEvent_ = ProblemEvent(std::string("the board cannot be read: ") + error.what());
      ++stateVersion_;
      changed_.notify_all();
    }
    lock.lock();
  }
}

// The state is read in full, under its lock, when its file changed, and once a second in any
// case for what no file stamp shows (a lock held too long, a note in the lock file); a stamp
// costs one system call.
bool BoardFeed::StateMayHaveChanged() {
  const auto now = std::chrono::steady_clock::now();
  const platform::Entry entry = platform::InspectEntry(statePath_.c_str());
  const bool changed = entry.kind != seen_.kind || entry.size != seen_.size ||
                       entry.modified != seen_.modified || entry.identity != seen_.identity ||
                       now - lastFullRead_ >= kFullReadInterval || driven_;
  seen_ = entry;
  if (changed) lastFullRead_ = now;
  return changed;
}

void BoardFeed::Poll() {
  std::string calls = NewCalls();
  if (!StateMayHaveChanged() && calls.empty()) return;
  BoardState state;
  CallLogStatus log;
  const StateStatus status = ReadBoardState(state, &log);
  driven_ = status.ok() && AnyInputDriven(state);
  std::string event;
  if (status.ok()) {
    std::string document = StateDocument(state, log);
    document.pop_back();  // its line end
    event = "data: " + document + "\n\n";
  } else {
    event = ProblemEvent(DescribeStateProblem(status));
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (event == stateEvent_ && calls.empty()) return;
    if (event != stateEvent_) {
      stateEvent_ = std::move(event);
      ++stateVersion_;
    }
    if (!calls.empty()) {
      callEvents_.push_back(std::move(calls));
      if (callEvents_.size() > kKeptCallEvents) callEvents_.pop_front();
      ++callSequence_;
    }
  }
  changed_.notify_all();
}

std::string BoardFeed::NewCalls() {
  const std::vector<LoggedCall> calls = log_.NewCalls();
  return calls.empty() ? std::string() : "event: calls\ndata: " + CallListDocument(calls) + "\n\n";
}
