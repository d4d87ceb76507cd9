// One client of z8055-server: its bytes in, its lines read (device/Scpi.h) and run one command
// after the other (server/Dispatch.h), its answers out, one line per line, and its own error
// queue. Its device commands wait while another client holds the board: the server that keeps
// it (SessionHost, which server/BoardServer.h implements) says when. A line longer than
// kLongestLine, and a client silent for the idle time, are dropped.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceFunctions.h"
#include "device/Scpi.h"
#include "server/ErrorQueue.h"

inline constexpr std::size_t kLongestLine = 4096;

class Session;

// What a session asks of the server that keeps it: the device library, the board's turn among
// the clients, and its limits.
class SessionHost {
 public:
  virtual asio::io_context& io() = 0;
  virtual const Z8055DeviceFunctions& device() const = 0;
  virtual std::chrono::milliseconds idle() const = 0;
  virtual const std::string& version() const = 0;  // for *IDN?

  // Whether `session` may call the device library now: the board is free or its own. If not,
  // it waits its turn, until Session::Resume.
  virtual bool MayUseBoard(Session& session) = 0;
  virtual bool Holds(const Session& session) const = 0;
  // A sequence begins or ends.
  virtual void Opened(Session& session) = 0;
  virtual void Closed(Session& session) = 0;
  // The session was heard from.
  virtual void Heard(const Session& session) = 0;
  // The session is closed: what it held is given back.
  virtual void Gone(Session& session) = 0;

 protected:
  ~SessionHost() = default;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::ip::tcp::socket socket, SessionHost& server);
  // Starts reading; the server keeps the session until it is closed.
  void Start();
  // The board is free again for a client that waited for it.
  void Resume();
  // Drops the client; what it holds is given back (SessionHost::Gone).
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
  SessionHost& server_;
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
