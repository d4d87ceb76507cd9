// What the panel's pages see of the board: one thread polls the state and the log of calls,
// and every event stream takes from it what it has not sent yet, as Server-Sent Events: the
// state document at once and after every change, "problem" events while the state cannot be
// used, and "calls" events with the calls logged since the last one. With Z8055_BOARD set,
// where the programs' calls go instead, a second thread probes that server once a second and
// the streams get a "network" event at their start and at every change of what it answers
// (the document of simtool/text/NetworkText.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/StateFile.h"
#include "simtool/text/CallLogReader.h"

class BoardFeed {
 public:
  // Only the calls logged from now on reach the pages: each page asks for the earlier ones.
  // `server` is Z8055_BOARD's value, when set.
  BoardFeed(std::string logPath, std::optional<std::string> server);
  BoardFeed(const BoardFeed&) = delete;
  BoardFeed& operator=(const BoardFeed&) = delete;
  ~BoardFeed() { Stop(); }

  // Reads the board once, and probes the server, so the first page sees them at once, then
  // polls in a thread. `stopAsked` is asked while that first probe waits (twice the connect
  // bound, up to an hour), as a ServerLink's stop question: a request to end gives it up.
  void Start(const std::function<bool()>& stopAsked);
  // Ends the polling and every event stream.
  void Stop();

  // What one event stream has sent.
  struct Position {
    bool started = false;
    std::uint64_t state = 0;
    std::uint64_t calls = 0;
    std::uint64_t network = 0;
  };

  // The network document (NetworkText.h) of the server, without its line end; empty when
  // Z8055_BOARD is not set.
  std::string NetworkDocument();

  // The events a stream has not sent yet: at its start the state, then whatever changes,
  // waiting for news up to a quiet interval (then a comment, which keeps the stream open
  // through proxies). While it waits it asks `open` twice a second whether its page is still
  // there. False once the server stops or the page has gone.
  bool Next(Position& position, std::string& events, const std::function<bool()>& open);

 private:
  void Run();
  void ProbeNetwork(const std::function<bool()>& stopped);
  bool StateMayHaveChanged();
  void Poll();
  std::string NewCalls();

  const std::string statePath_;
  // The poll thread's own.
  CallLogTail log_;
  platform::Entry seen_{};
  std::chrono::steady_clock::time_point lastFullRead_;
  bool driven_ = false;  // an input moved by a signal: read at every poll, its file unchanged
  std::thread thread_;
  const std::optional<std::string> server_;
  std::thread networkThread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::string stateEvent_;
  std::uint64_t stateVersion_ = 0;
  std::deque<std::string> callEvents_;  // the last ones, numbered up to callSequence_
  std::uint64_t callSequence_ = 0;
  std::string networkDocument_;
  std::uint64_t networkVersion_ = 0;
};
