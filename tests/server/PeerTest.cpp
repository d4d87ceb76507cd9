// Who is at the other end of a connection (platform/Peer.h), against real connections of this
// process: one among thousands, and endpoints that only look like a connection of this machine.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <vector>

#include "platform/Peer.h"

namespace {

using Tcp = asio::ip::tcp;

platform::Endpoint Convert(const Tcp::endpoint& end) {
  platform::Endpoint converted{end.address().is_v6(), {}, end.port()};
  if (converted.ipv6) {
    const auto bytes = end.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), converted.address);
  } else {
    const auto bytes = end.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), converted.address);
  }
  return converted;
}

// Connections from this process to a listener of its own on the loopback address.
class Connections {
 public:
  Connections() : listener_(io_, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  // A new connection: its client end and its server end.
  std::pair<Tcp::socket*, Tcp::socket*> Open() {
    auto& client = clients_.emplace_back(std::make_unique<Tcp::socket>(io_));
    client->connect(listener_.local_endpoint());
    servers_.push_back(std::make_unique<Tcp::socket>(listener_.accept()));
    return {client.get(), servers_.back().get()};
  }

  Tcp::endpoint listening() const { return listener_.local_endpoint(); }

 private:
  asio::io_context io_;
  Tcp::acceptor listener_;
  std::vector<std::unique_ptr<Tcp::socket>> clients_;
  std::vector<std::unique_ptr<Tcp::socket>> servers_;
};

// The kernel's answer for one connection does not depend on the thousands of others: the one
// opened last, and one from the middle, are found and told as this user's.
TEST(FindPeerOwner, FindsOneConnectionAmongThousands) {
  constexpr int kConnections = 3000;
  Connections connections;
  std::pair<Tcp::socket*, Tcp::socket*> middle{};
  for (int i = 0; i < kConnections; ++i) {
    const auto opened = connections.Open();
    if (i == kConnections / 2) middle = opened;
  }
  const auto last = connections.Open();
  for (const auto& [client, server] : {middle, last}) {
    const platform::PeerOwner owner = platform::FindPeerOwner(Convert(server->remote_endpoint()),
                                                              Convert(server->local_endpoint()));
    EXPECT_EQ(owner.place, platform::PeerPlace::ThisMachine);
    EXPECT_EQ(owner.user, platform::PeerUser::Same);
    EXPECT_FALSE(owner.identity.empty());
    EXPECT_EQ(platform::FindPeerOwner(Convert(client->local_endpoint()),
                                      Convert(client->remote_endpoint()))
                  .user,
              platform::PeerUser::Same);
  }
}

// Endpoints that name no connection of this machine held by a process: each is told as what it
// is, never as this user's.
TEST(FindPeerOwner, TellsNoUserForWhatNoProcessHolds) {
  Connections connections;
  const auto [client, server] = connections.Open();
  const Tcp::endpoint peer = server->remote_endpoint();
  const Tcp::endpoint local = server->local_endpoint();
  // Closed by its program while the server's end stays: the kernel keeps a socket no process
  // holds, written as user 0's.
  const auto [closing, kept] = connections.Open();
  const Tcp::endpoint closedPeer = kept->remote_endpoint();
  const Tcp::endpoint closedLocal = kept->local_endpoint();
  closing->close();
  const Tcp::endpoint otherMachine(asio::ip::make_address("198.51.100.7"), 40000);
  const struct {
    const char* name;
    Tcp::endpoint peer;
    Tcp::endpoint local;
    platform::PeerPlace place;
    platform::PeerUser user;
  } cases[] = {
      {"the connection", peer, local, platform::PeerPlace::ThisMachine, platform::PeerUser::Same},
      // With no connection of that pair, the kernel's lookup falls back to the listener.
      {"the listener's port as the peer", connections.listening(),
       Tcp::endpoint(local.address(), 1), platform::PeerPlace::ThisMachine,
       platform::PeerUser::Unknown},
      {"a port of the peer no one uses", Tcp::endpoint(peer.address(), 1), local,
       platform::PeerPlace::ThisMachine, platform::PeerUser::Unknown},
      {"a socket its program closed", closedPeer, closedLocal, platform::PeerPlace::ThisMachine,
       platform::PeerUser::Unknown},
      {"another machine", otherMachine, local, platform::PeerPlace::Elsewhere,
       platform::PeerUser::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::PeerOwner owner = platform::FindPeerOwner(Convert(c.peer), Convert(c.local));
    EXPECT_EQ(owner.place, c.place);
    EXPECT_EQ(owner.user, c.user);
    EXPECT_EQ(owner.identity.empty(), c.user == platform::PeerUser::Unknown);
  }
}

}  // namespace
