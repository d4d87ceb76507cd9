// z8055-server's service: a device library's board as SCPI over raw TCP (LXI's "SCPI-raw"),
// one command line in, one answer line out (device/Scpi.h has the commands, server/Session.h
// serves one client).
//
// Any number of clients up to a limit may be connected; the next is told and closed. Each other
// user of this machine, and each other machine, holds a few of them at most, and all of them
// together half the limit (server/Access.h); their next connection is closed at once, as is
// every one the server does not serve. Calls from
// all of them reach the device library one at a time, and a client's sequence from
// DEVice:OPEN? to DEVice:CLOSe is never interleaved with another's: the others' device
// commands wait. A client silent for the hold time inside its sequence, or gone, has its
// device closed (CloseDevice) and is dropped. A line longer than kLongestLine, and a client
// silent for the idle time, are dropped too.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceFunctions.h"
#include "server/Access.h"
#include "server/Session.h"

inline constexpr int kScpiPort = 5025;

struct ServerOptions {
  std::string address = "127.0.0.1";  // where it listens: an IPv4 or IPv6 address
  int port = kScpiPort;               // 0: any free port
  std::vector<AddressRange> allowed;  // who else than loopback is served
  bool anyUser = false;               // this machine's clients of other users are served too
  std::chrono::milliseconds hold{5000};
  std::chrono::milliseconds idle{600000};
  std::size_t clients = 64;
  std::size_t clientsPerPeer = 8;  // of each other user, each other machine
  std::string version;             // for *IDN?
};

// The server: listens, lets in whom Access.h allows up to the limit of clients, and keeps the
// board for the client inside its sequence, the others' device commands queued in the order
// they came.
class BoardServer final : public SessionHost {
 public:
  BoardServer(asio::io_context& io, const Z8055DeviceFunctions& device,
              const ServerOptions& options)
      : io_(io),
        device_(device),
        options_(options),
        acceptor_(io),
        hold_(io),
        peers_(options.clientsPerPeer, options.clients / 2) {}

  // Listens and accepts; answers why it cannot, or an empty text.
  std::string Listen();
  unsigned short port() const { return port_; }
  // Stops accepting, closes the device of a client inside its sequence, drops every client.
  void Stop();

  asio::io_context& io() override { return io_; }
  const Z8055DeviceFunctions& device() const override { return device_; }
  std::chrono::milliseconds idle() const override { return options_.idle; }
  const std::string& version() const override { return options_.version; }

  bool MayUseBoard(Session& session) override;
  bool Holds(const Session& session) const override { return owner_ == &session; }
  void Opened(Session& session) override;
  void Closed(Session& session) override;
  // The client holding the board was heard from: its hold time starts again.
  void Heard(const Session& session) override;
  // A client is gone: its device is closed if it held the board.
  void Gone(Session& session) override;

 private:
  void Accept();
  std::optional<std::string> Welcome(const asio::ip::tcp::socket& socket) const;
  void StartHold();
  void Release();

  asio::io_context& io_;
  Z8055DeviceFunctions device_;
  ServerOptions options_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer hold_;
  // Each client, with the key it counts against in peers_.
  std::map<std::shared_ptr<Session>, std::string> sessions_;
  PeerCounts peers_;
  Session* owner_ = nullptr;  // between its DEVice:OPEN? and DEVice:CLOSe
  std::chrono::steady_clock::time_point ownerHeard_;
  std::deque<std::weak_ptr<Session>> waiting_;
  unsigned short port_ = 0;
  bool stopping_ = false;
};

// Serves `device` until the user asks the program to stop, at any moment; then closes the
// device of a client inside its sequence. Once listening, prints the address it serves as the
// first line of standard output: "tcp://127.0.0.1:5025". Answers an empty text after a clean
// stop, else why it could not serve.
std::string ServeBoard(const Z8055DeviceFunctions& device, const ServerOptions& options);
