// Reading a z8055-server's address.
#include "netboard/ServerAddress.h"

#include <algorithm>
#include <charconv>

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kScheme = "tcp://";
constexpr long long kLongestTimeout = 3600000;  // an hour, in ms

template <typename Number>
bool ReadWhole(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ReadMilliseconds(std::string_view text, milliseconds& value) {
  long long number = 0;
  if (!ReadWhole(text, number) || number < 1 || number > kLongestTimeout) return false;
  value = milliseconds(number);
  return true;
}

// "TCPIP0::HOST::PORT::SOCKET", as instrument tools name a raw socket: its HOST and PORT.
std::optional<std::string> FromVisa(std::string_view text) {
  constexpr std::string_view kSocket = "::SOCKET";
  if (text.substr(0, 5) != "TCPIP" || text.size() < kSocket.size() ||
      text.substr(text.size() - kSocket.size()) != kSocket) {
    return std::nullopt;
  }
  text.remove_suffix(kSocket.size());
  const auto first = text.find("::");
  const auto last = text.rfind("::");
  if (first == std::string_view::npos || first == last) return std::nullopt;
  return std::string(text.substr(first + 2, last - first - 2)) + ":" +
         std::string(text.substr(last + 2));
}

// A host that cannot be a name or an address: what the resolver would be asked for, and
// answer "no such host", is a mistake in the text. An IPv6 address without its brackets is one:
// where its last group ends and the port starts is a guess.
bool BadHost(std::string_view host, bool bracketed) {
  const auto bad = [](char byte) {
    return byte <= ' ' || byte == '\x7f' || byte == '[' || byte == ']' || byte == '/' ||
           byte == '@';
  };
  return host.empty() || std::any_of(host.begin(), host.end(), bad) ||
         (!bracketed && host.find(':') != std::string_view::npos);
}

// "tcp://::1:5025": the same with the address in brackets, where the port is plain to see (no
// empty group before it, as "tcp://2001:db8::5" has).
std::optional<std::string> Bracketed(std::string_view text) {
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  text.remove_prefix(kScheme.size());
  const auto colon = text.substr(0, text.find('?')).rfind(':');
  if (colon == std::string_view::npos || text.find('[') != std::string_view::npos ||
      text.substr(0, colon).find(':') == std::string_view::npos || text[colon - 1] == ':') {
    return std::nullopt;
  }
  return std::string(kScheme) + "[" + std::string(text.substr(0, colon)) + "]" +
         std::string(text.substr(colon));
}

// What to write instead of `text`, when it looks like a usual mistake; empty otherwise.
std::string Suggestion(std::string_view text) {
  if (const auto visa = FromVisa(text)) return std::string(kScheme) + *visa;
  if (const auto bracketed = Bracketed(text)) return *bracketed;
  if (text.find("://") == std::string_view::npos && text.find(':') != std::string_view::npos) {
    return std::string(kScheme) + std::string(text);
  }
  return {};
}

bool ReadOptions(std::string_view options, ServerAddress& address) {
  while (!options.empty()) {
    const auto end = options.find('&');
    const std::string_view option = options.substr(0, end);
    options = end == std::string_view::npos ? "" : options.substr(end + 1);
    const auto equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
    milliseconds* bound = name == "connect" ? &address.connect
                          : name == "reply" ? &address.reply
                                            : nullptr;
    if (bound == nullptr || !ReadMilliseconds(value, *bound)) return false;
  }
  return true;
}

std::optional<ServerAddress> Read(std::string_view text) {
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  text.remove_prefix(kScheme.size());
  const auto query = text.find('?');
  const std::string_view options = query == std::string_view::npos ? "" : text.substr(query + 1);
  text = text.substr(0, query);
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (BadHost(host, bracketed)) return std::nullopt;
  ServerAddress address;
  address.host = std::string(host);
  address.port = std::string(text.substr(colon + 1));
  unsigned port = 0;
  if (address.host.empty() || !ReadWhole(address.port, port) || port == 0 || port > 65535 ||
      !ReadOptions(options, address)) {
    return std::nullopt;
  }
  address.number = static_cast<unsigned short>(port);
  return address;
}

}  // namespace

AddressReading ReadServerAddress(std::string_view text, std::string_view named) {
  AddressReading reading{Read(text), {}};
  if (reading.address) return reading;
  reading.why = std::string(named) + "'" + std::string(text) +
                "' is not tcp://HOST:PORT (optionally ?connect=MS&reply=MS)";
  if (const std::string instead = Suggestion(text); !instead.empty()) {
    reading.why += ": write " + instead;
  }
  return reading;
}
