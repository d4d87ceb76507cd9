// Addresses and Host headers.
#include "simtool/panel/Addresses.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int kHttpPort = 80;

// The cast through unsigned char matters: std::tolower has no defined result for a negative char,
// which a byte above 127 may be.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& byte : lower) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  return lower;
}

bool IsIpv4(std::string_view text) {
  for (int part = 1;; ++part) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + (text[digits++] - '0');
    }
    if (digits == 0 || value > 255) return false;
    text.remove_prefix(digits);
    if (part == 4) return text.empty();
    if (text.empty() || text.front() != '.') return false;
    text.remove_prefix(1);
  }
}

// Loose on purpose: only a name must never pass, and a name holds no colon. The system's own
// parse, at bind, refuses what is not an address.
bool IsIpv6(std::string_view text) {
  return std::count(text.begin(), text.end(), ':') >= 2 &&
         text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

bool IsWildcard(std::string_view address) {
  return address == "0.0.0.0" || address == "::";
}

}  // namespace

bool IsIpAddress(std::string_view text) {
  return IsIpv4(text) || IsIpv6(text);
}

bool IsLoopback(std::string_view address) {
  return address.substr(0, 4) == "127." || address == "::1";
}

std::string UrlHost(std::string_view address) {
  if (address == "0.0.0.0") return "127.0.0.1";
  if (address == "::") return "[::1]";
  // Appended rather than prefixed: GCC 12 takes "text" + std::string for an overlapping copy.
  return IsIpv6(address) ? std::string("[").append(Lower(address)).append("]")
                         : std::string(address);
}

HostRule::HostRule(std::string_view address, int port)
    : port_(std::string(":").append(std::to_string(port))),
      defaultPort_(port == kHttpPort),
      anyAddress_(IsWildcard(address)) {
  // The name goes in as UrlHost writes it, IPv6 in brackets and in lower case, since Accepts looks
  // for an exact match with a lowered header. A loopback address is then listed twice, which a
  // search does not mind.
  names_.push_back(UrlHost(address));
  if (IsLoopback(address) || anyAddress_)
    names_.insert(names_.end(), {"127.0.0.1", "localhost", "[::1]"});
}

bool HostRule::Accepts(std::string_view header) const {
  const std::string host = Lower(header);
  std::string_view name = host;
  // The name must be longer than the port's text, so a header of ":8080" alone is not cut down to
  // an empty name.
  if (name.size() > port_.size() && name.substr(name.size() - port_.size()) == port_) {
    name.remove_suffix(port_.size());
  } else if (!defaultPort_ || (name.find(':') != std::string_view::npos && name.back() != ']')) {
    // Without the server's own port at its end, a header passes only on port 80, and there a colon
    // is allowed only inside brackets: "[::1]" goes on, "localhost:8080" does not.
    return false;
  }
  if (std::find(names_.begin(), names_.end(), name) != names_.end()) return true;
  if (!anyAddress_) return false;
  // A server listening everywhere does not know under which of the machine's addresses it is
  // reached, so it takes an address of either family, but no DNS name beyond those in names_.
  if (IsIpv4(name)) return true;
  return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
         IsIpv6(name.substr(1, name.size() - 2));
}
