// Who may use z8055-server. SCPI has no passwords, so the server decides by address, and for a
// client of this machine by user: a client must come from loopback or a range the server was
// told to allow; one of this machine (on loopback or any of its addresses) is then served when
// it runs as the server's user (or any user, when told so), one of another machine because its
// range is allowed. Each other user, and each other machine, holds a few connections at most, so
// that none of them can take the clients the server's own user needs.
#pragma once

#include <asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Peer.h"

// "192.0.2.0/24", "2001:db8::/32", or one address ("192.0.2.7": /32, or /128 for IPv6).
struct AddressRange {
  asio::ip::address base;
  unsigned prefix;
};
std::optional<AddressRange> ReadAddressRange(std::string_view text);

// An IPv6 address that holds an IPv4 one (::ffff:192.0.2.7), as the IPv4 address it holds.
asio::ip::address Plain(const asio::ip::address& address);

bool InRange(const asio::ip::address& address, const AddressRange& range);

// Whether an address may be served at all: loopback, or within one of `allowed`.
bool AddressAllowed(const asio::ip::address& address, const std::vector<AddressRange>& allowed);

// Whom a client counts against, once its address is allowed and the system has told who holds
// its end (platform/Peer.h): an empty text for the server's own user, bounded by the server's
// limit of clients only; "user <identity>" for another user of this machine, served only with
// `anyUser` ("user ?" for all those the system cannot tell); "address <address>" for another
// machine, an IPv6 one by its /64 (one host is given a /64 whole). No text: refused. A peer the
// system could not place is taken as one of this machine, whose user must then be told.
std::optional<std::string> PeerKey(const asio::ip::address& peer, const platform::PeerOwner& owner,
                                   bool anyUser);

// How many clients each peer key holds, against one cap for every key but the empty one, and
// how many all those keys hold together, against `othersCap`: many users or machines of a few
// clients each (a host given a /56 has 256 /64s) must not take the clients the server's own
// user needs either.
class PeerCounts {
 public:
  PeerCounts(std::size_t cap, std::size_t othersCap) : cap_(cap), othersCap_(othersCap) {}
  // Whether `key` holds the cap already, or, for a key but the empty one, all those keys
  // together hold theirs.
  bool Full(const std::string& key) const;
  void Enter(const std::string& key);
  void Leave(const std::string& key);

 private:
  std::size_t cap_;
  std::size_t othersCap_;
  std::size_t others_ = 0;
  std::map<std::string, std::size_t> held_;
};
