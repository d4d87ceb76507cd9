// Who may use z8055-server. SCPI has no passwords, so the server decides by address, and on
// the loopback address by user: a client on loopback is served when it runs as the server's
// user (or any user, when told so); another client only when its address lies in a range the
// server was told to allow.
#pragma once

#include <asio/ip/address.hpp>
#include <optional>
#include <string_view>
#include <vector>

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
