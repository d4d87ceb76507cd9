// The addresses z8055-sim serve listens on and the Host headers it answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether a text is an IPv4 address in dotted decimal or an IPv6 address (no brackets).
bool IsIpAddress(std::string_view text);
bool IsLoopback(std::string_view address);

// The address as a URL writes it; a wildcard address is reached on this machine through
// loopback: "0.0.0.0" gives "127.0.0.1", "::" gives "[::1]".
std::string UrlHost(std::string_view address);

// The Host headers a server on `address` and `port` answers: its own address, and the names
// of the loopback address when it listens there or everywhere, each with ":port" (which a
// browser leaves out for port 80). A page from another site that a DNS name was made to point
// here (DNS rebinding) sends that name as its Host, and is refused.
class HostRule {
 public:
  HostRule(std::string_view address, int port);
  bool Accepts(std::string_view header) const;

 private:
  std::string port_;
  bool defaultPort_;
  bool anyAddress_;
  std::vector<std::string> names_;
};
