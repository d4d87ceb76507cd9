// The address Z8055_BOARD holds, as the network client and z8055-sim read it: what each text
// names, and for what names nothing, the words that say what to write.
#include <gtest/gtest.h>

#include <string>

#include "netboard/ServerAddress.h"

namespace {

// A text that leaves out connect or reply gets 3000 ms and 15000 ms, each on its own: "?reply=250"
// still connects with 3000. The cases also hold the ends of the accepted ranges, ports 1 and
// 65535, a connect of 1 and a reply of 3600000, and an IPv6 host that comes back without its
// brackets.
TEST(ServerAddress, WhatEachTextNames) {
  const struct {
    const char* text;
    const char* host;
    unsigned short port;
    long long connectMs;
    long long replyMs;
  } cases[] = {
      {"tcp://127.0.0.1:5025", "127.0.0.1", 5025, 3000, 15000},
      {"tcp://board.lab.example:1", "board.lab.example", 1, 3000, 15000},
      {"tcp://[::1]:65535", "::1", 65535, 3000, 15000},
      {"tcp://localhost:5025?connect=1&reply=3600000", "localhost", 5025, 1, 3600000},
      {"tcp://localhost:5025?reply=250", "localhost", 5025, 3000, 250},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    const AddressReading reading = ReadServerAddress(each.text);
    // Stops the test here when there is no address, since the lines below dereference the
    // optional; the reader's own reason is printed with the failure.
    ASSERT_TRUE(reading.address.has_value()) << reading.why;
    EXPECT_EQ(reading.address->host, each.host);
    EXPECT_EQ(reading.address->number, each.port);
    // Bare counts are compared, so both durations have to tick in milliseconds, the unit written
    // in the address.
    EXPECT_EQ(reading.address->connect.count(), each.connectMs);
    EXPECT_EQ(reading.address->reply.count(), each.replyMs);
  }
}

TEST(ServerAddress, WhatNamesNothingAndWhatToWrite) {
  const struct {
    const char* text;
    const char* advice;  // what the reason ends with
  } cases[] = {
      {"127.0.0.1:47055", ": write tcp://127.0.0.1:47055"},
      {"TCPIP0::127.0.0.1::5025::SOCKET", ": write tcp://127.0.0.1:5025"},
      {"TCPIP::board.lab.example::5025::SOCKET", ": write tcp://board.lab.example:5025"},
      {"tcp://127.0.0.1", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://:5025", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://127.0.0.1:", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://127.0.0.1:0", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://127.0.0.1:65536", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://127.0.0.1:50x", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://127.0.0.1:5025?connect=0", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://127.0.0.1:5025?reply=3600001", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://127.0.0.1:5025?timeout=100", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://127.0.0.1:5025?reply", "(optionally ?connect=MS&reply=MS)"},
      {"udp://127.0.0.1:5025", "(optionally ?connect=MS&reply=MS)"},
      {"", "(optionally ?connect=MS&reply=MS)"},
      // An IPv6 address needs its brackets, which end it where the port starts.
      {"tcp://::1:5025", ": write tcp://[::1]:5025"},
      {"tcp://fe80::1:5025?reply=100", ": write tcp://[fe80::1]:5025?reply=100"},
      {"tcp://2001:db8::5", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://[::1:5025", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://[::1]]:5025", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://[]:5025", "(optionally ?connect=MS&reply=MS)"},
      // What no name holds: the resolver would only say "no such host".
      {"tcp://board lab:5025", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://board\tlab:5025", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://user@board:5025", "(optionally ?connect=MS&reply=MS)"},
      {"tcp://board/x:5025", "(optionally ?connect=MS&reply=MS)"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    const AddressReading reading = ReadServerAddress(each.text);
    EXPECT_FALSE(reading.address.has_value());
    // The general advice is also the end of this sentence, so for those cases the two checks
    // overlap and the sentence alone passes.
    const std::string start = std::string("Z8055_BOARD='") + each.text +
                              "' is not tcp://HOST:PORT (optionally ?connect=MS&reply=MS)";
    EXPECT_EQ(reading.why.substr(0, start.size()), start);
    const std::string advice = each.advice;
    // Without this check a shorter reason would wrap the unsigned subtraction below, and substr
    // would throw.
    ASSERT_GE(reading.why.size(), advice.size());
    EXPECT_EQ(reading.why.substr(reading.why.size() - advice.size()), advice);
  }
}

}  // namespace
