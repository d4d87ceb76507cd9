// z8055-server's service: a device library's board as SCPI over raw TCP (LXI's "SCPI-raw"),
// one command line in, one answer line out (Scpi.h has the commands).
//
// Any number of clients up to a limit may be connected; the next is told and closed. Calls from
// all of them reach the device library one at a time, and a client's sequence from
// DEVice:OPEN? to DEVice:CLOSe is never interleaved with another's: the others' device
// commands wait. A client silent for the hold time inside its sequence, or gone, has its
// device closed (CloseDevice) and is dropped. A line longer than kLongestLine, and a client
// silent for the idle time, are dropped too.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "device/DeviceFunctions.h"
#include "server/Access.h"

inline constexpr int kScpiPort = 5025;
inline constexpr std::size_t kLongestLine = 4096;

struct ServerOptions {
  std::string address = "127.0.0.1";  // where it listens: an IPv4 or IPv6 address
  int port = kScpiPort;               // 0: any free port
  std::vector<AddressRange> allowed;  // who else than loopback is served
  bool anyUser = false;               // loopback clients of other users are served too
  std::chrono::milliseconds hold{5000};
  std::chrono::milliseconds idle{600000};
  std::size_t clients = 64;
  std::string version;  // for *IDN?
};

// Serves `device` until the user asks the program to stop, at any moment; then closes the
// device of a client inside its sequence. Once listening, prints the address it serves as the
// first line of standard output: "tcp://127.0.0.1:5025". Answers an empty text after a clean
// stop, else why it could not serve.
std::string ServeBoard(const Z8055DeviceFunctions& device, const ServerOptions& options);
