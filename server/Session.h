// One client of z8055-server: its bytes in, its lines read (device/Scpi.h) and run one command
// after the other (server/Dispatch.h), its answers out, one line per line, and its own error
// queue. Its device commands wait while another client holds the board (server/BoardServer.h).
// A line longer than kLongestLine, and a client silent for the idle time, are dropped.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "device/Scpi.h"
#include "server/ErrorQueue.h"

class BoardServer;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::ip::tcp::socket socket, BoardServer& server);
  // Starts reading; the server keeps the session until it is closed.
  void Start();
  // The board is free again for a client that waited for it.
  void Resume();
  // Drops the client; what it holds is given back (BoardServer::Gone).
  void Close();

 private:
  void Read();
  void WatchSilence();
  void Process();
  bool TakeLine();
  void Run(const ScpiUnit& unit);
  void Answer(const std::string& text);
  void Write(std::string text);
  void Wait();

  asio::ip::tcp::socket socket_;
  BoardServer& server_;
  asio::steady_timer idle_;
  std::chrono::steady_clock::time_point heard_;  // when it last sent something
  std::array<char, 4096> chunk_{};
  std::string input_;  // bytes received and not yet taken as lines
  std::vector<ScpiUnit> line_;
  std::size_t next_ = 0;  // the next command of the line to run
  std::string answers_;   // the line's answers so far
  ErrorQueue errors_;
  bool reading_ = false;
  bool writing_ = false;
  bool waiting_ = false;  // for the board, which another client holds
  bool closed_ = false;
};
