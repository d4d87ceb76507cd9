// Where the programs reach a board on the network: the address Z8055_BOARD holds, read once, by
// the device library's network client and by z8055-sim, which says where the programs' calls go.
//   tcp://HOST:PORT[?connect=MS&reply=MS]
// HOST is a name, an IPv4 address or an IPv6 address in brackets (never without them), with no
// space, control character, '/', '@' or other bracket; PORT 1 to 65535. `connect`
// bounds the name's resolution and the connection together (3000 ms unless given), `reply`
// each answer (15000 ms), 1 to 3600000 ms each.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::chrono::milliseconds kConnectTimeout{3000};
// Longer than the time a server lets another client hold the board (5 s), with the time of
// that client's last calls.
inline constexpr std::chrono::milliseconds kReplyTimeout{15000};

struct ServerAddress {
  std::string host;  // without the brackets of an IPv6 address
  std::string port;
  unsigned short number = 0;  // the port's
  std::chrono::milliseconds connect = kConnectTimeout;
  std::chrono::milliseconds reply = kReplyTimeout;
};

// The address `text` names, or why it names none, in one line that quotes it, says what was
// expected and, for the usual mistakes (no "tcp://", a VISA resource string), what to write:
//   Z8055_BOARD='127.0.0.1:5025' is not tcp://HOST:PORT: write tcp://127.0.0.1:5025
// `named` is what the line says before the quoted text: where the text was given.
struct AddressReading {
  std::optional<ServerAddress> address;
  std::string why;
};
AddressReading ReadServerAddress(std::string_view text, std::string_view named = "Z8055_BOARD=");
