// The accepting step of the panel's HTTP server. cpp-httplib alone gives each connection a
// worker as soon as it is accepted and reads its head there, a read at a time: 24 clients that
// send a byte now and then hold every worker, and the user's own requests wait. Here one thread
// accepts every connection, counts it against its peer, drops it at once when its peer already
// holds its share, and reads the head of its request itself, under one deadline; a worker is
// given only to a request whose head has come whole, to serve that one request, from the bytes
// read so far and then from the socket; a head longer than the gate's buffer is refused there
// (414 while its request line has not ended, else 400).
//
// A peer is an address and, for a connection made on this machine (on whatever address), the
// user who made it (platform/Peer.h), so that other users of the machine, who all come from
// 127.0.0.1, cannot use up the share of the user who started the server.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "platform/Peer.h"

struct GateLimits {
  // Requests served at once; each open event stream holds one.
  std::size_t workers = 24;
  // Connections open at once from one peer, from the accept to the close: the user's own
  // pages, their event streams and a script's requests fit in it.
  std::size_t perPeer = 32;
  // Connections open at once from every peer but the user's own on this machine, in all: a
  // bound on what many addresses together hold.
  std::size_t othersInAll = 256;
  // From a connection's accept to the end of its request's head; the connection is then
  // answered 408 and closed.
  std::chrono::milliseconds headTime{10000};
  // The longest head, with what follows it in the same reads.
  std::size_t headBytes = 16384;
};

class GatedServer : public httplib::Server {
 public:
  explicit GatedServer(const GateLimits& limits) : limits_(limits) {}

  // Serves, until Stop(), the connections of the socket that bind_to_port() or
  // bind_to_any_port() made; closes that socket and answers once every worker has ended (a
  // worker ends when its request does). One request per connection: the next request of a
  // client comes through the gate again.
  void Run();
  // From any thread, at any moment, also before Run(): Run() then returns within 100 ms of
  // the end of its requests.
  void Stop() { stopping_ = true; }

 private:
  struct PeerKey {
    std::array<unsigned char, 16> address;
    bool ipv6;
    platform::PeerUser user;
    auto operator<=>(const PeerKey&) const = default;
  };
  struct Pending;

  // Counts a new connection against its peer; false when the peer or the others hold their
  // share already, and nothing is counted.
  bool Admit(const PeerKey& peer);
  void Release(const PeerKey& peer);
  void Accept(std::vector<Pending>& pending);
  // Reads what has come on a connection; false when it is done with: handed to a worker,
  // closed by its client, or failed.
  bool ReadHead(Pending& connection, httplib::TaskQueue& workers);
  void Serve(socket_t socket, std::string head);

  GateLimits limits_;
  std::atomic<bool> stopping_{false};
  std::mutex countsLock_;
  std::map<PeerKey, std::size_t> counts_;
  std::size_t others_ = 0;
};
