// Who z8055-server serves: the address ranges of --allow, read and matched.
#include <gtest/gtest.h>

#include <string>

#include "server/Access.h"

namespace {

asio::ip::address Address(const char* text) {
  return asio::ip::make_address(text);
}

TEST(AddressRange, ReadsAddressesAndPrefixes) {
  const struct {
    const char* text;
    bool valid;
    unsigned prefix;
  } cases[] = {
      {"192.0.2.0/24", true, 24},
      {"192.0.2.7", true, 32},
      {"0.0.0.0/0", true, 0},
      {"2001:db8::/32", true, 32},
      {"::1", true, 128},
      {"::ffff:10.0.0.0/104", true, 104},
      {"192.0.2.0/33", false, 0},
      {"2001:db8::/129", false, 0},
      {"192.0.2.0/", false, 0},
      {"192.0.2.0/x", false, 0},
      {"192.0.2.0/-1", false, 0},
      {"example.com", false, 0},
      {"", false, 0},
      {"192.0.2.0/24/8", false, 0},
      {"256.0.0.1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<AddressRange> range = ReadAddressRange(c.text);
    EXPECT_EQ(range.has_value(), c.valid);
    if (range && c.valid && std::string(c.text).find('/') != std::string::npos &&
        std::string(c.text).find("::ffff:") == std::string::npos) {
      EXPECT_EQ(range->prefix, c.prefix);
    }
  }
}

TEST(AddressRange, MatchesTheAddressesItHolds) {
  const struct {
    const char* range;
    const char* address;
    bool inside;
  } cases[] = {
      {"192.0.2.0/24", "192.0.2.0", true},
      {"192.0.2.0/24", "192.0.2.255", true},
      {"192.0.2.0/24", "192.0.3.0", false},
      {"192.0.2.128/25", "192.0.2.127", false},
      {"192.0.2.128/25", "192.0.2.128", true},
      {"10.0.0.0/7", "11.255.255.255", true},
      {"10.0.0.0/7", "12.0.0.0", false},
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"192.0.2.0/24", "::ffff:192.0.2.9", true},  // an IPv4 client of an IPv6 socket
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"2001:db8::1", "2001:db8::1", true},
      {"2001:db8::/32", "192.0.2.1", false},
      {"::ffff:10.0.0.0/104", "10.1.2.3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " holds " + c.address);
    EXPECT_EQ(InRange(Address(c.address), *ReadAddressRange(c.range)), c.inside);
  }
}

TEST(AddressAllowed, LoopbackAndTheAllowedRangesOnly) {
  const std::vector<AddressRange> allowed = {*ReadAddressRange("192.0.2.0/24"),
                                             *ReadAddressRange("2001:db8::/32")};
  EXPECT_TRUE(AddressAllowed(Address("127.0.0.1"), {}));
  EXPECT_TRUE(AddressAllowed(Address("127.8.9.10"), {}));
  EXPECT_TRUE(AddressAllowed(Address("::1"), {}));
  EXPECT_TRUE(AddressAllowed(Address("::ffff:127.0.0.1"), {}));
  EXPECT_FALSE(AddressAllowed(Address("192.0.2.1"), {}));
  EXPECT_TRUE(AddressAllowed(Address("192.0.2.1"), allowed));
  EXPECT_TRUE(AddressAllowed(Address("2001:db8::5"), allowed));
  EXPECT_FALSE(AddressAllowed(Address("198.51.100.1"), allowed));
  EXPECT_FALSE(AddressAllowed(Address("fe80::1"), allowed));
}

// Whom a client counts against, from where the system places it and whose it is: a client of
// this machine by its user, whatever its address; another machine by its address.
TEST(PeerKey, ThisMachineByUserOtherMachinesByAddress) {
  using platform::PeerPlace;
  using platform::PeerUser;
  const struct {
    const char* address;
    PeerPlace place;
    PeerUser user;
    const char* identity;
    bool anyUser;
    const char* key;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1", PeerPlace::ThisMachine, PeerUser::Same, "0", false, ""},
      {"127.0.0.1", PeerPlace::ThisMachine, PeerUser::Other, "1000", false, nullptr},
      {"127.0.0.1", PeerPlace::ThisMachine, PeerUser::Other, "1000", true, "user 1000"},
      {"127.0.0.1", PeerPlace::ThisMachine, PeerUser::Unknown, "", false, nullptr},
      {"127.0.0.1", PeerPlace::ThisMachine, PeerUser::Unknown, "", true, "user ?"},
      // One of the machine's own addresses, in an allowed range: still its user decides.
      {"192.0.2.2", PeerPlace::ThisMachine, PeerUser::Other, "1000", false, nullptr},
      {"192.0.2.2", PeerPlace::ThisMachine, PeerUser::Same, "0", false, ""},
      // The system could not be asked: taken as this machine's, of an untold user.
      {"192.0.2.9", PeerPlace::Unknown, PeerUser::Unknown, "", false, nullptr},
      {"192.0.2.9", PeerPlace::Elsewhere, PeerUser::Unknown, "", false, "address 192.0.2.9"},
      {"::ffff:192.0.2.9", PeerPlace::Elsewhere, PeerUser::Unknown, "", false, "address 192.0.2.9"},
      {"2001:db8:1:2:3:4:5:6", PeerPlace::Elsewhere, PeerUser::Unknown, "", true,
       "address 2001:db8:1:2::/64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const platform::PeerOwner owner{c.place, c.user, c.identity};
    const std::optional<std::string> key = PeerKey(Address(c.address), owner, c.anyUser);
    EXPECT_EQ(key.has_value(), c.key != nullptr);
    if (key && c.key != nullptr) {
      EXPECT_EQ(*key, c.key);
    }
  }
}

// Each key holds up to the cap, and all keys together up to theirs; the server's own user (the
// empty key) is never full; a key that left makes room for one more.
TEST(PeerCounts, CapsEachPeerAndThemAllButTheServersUser) {
  PeerCounts counts(2, 3);
  const struct {
    const char* step;  // "+" enters, "-" leaves, "?" asks whether full
    const char* key;
    bool full;
  } steps[] = {
      {"?", "address 192.0.2.9", false},
      {"+", "address 192.0.2.9", false},
      {"?", "address 192.0.2.9", false},
      {"+", "address 192.0.2.9", false},
      {"?", "address 192.0.2.9", true},
      {"?", "address 192.0.2.10", false},
      {"?", "user 1000", false},
      {"+", "", false},
      {"+", "", false},
      {"+", "", false},
      {"?", "", false},
      {"-", "address 192.0.2.9", false},
      {"?", "address 192.0.2.9", false},
      {"-", "address 192.0.2.9", false},
      {"-", "address 192.0.2.9", false},
      {"?", "address 192.0.2.9", false},
      // Three peers of one client each hold all the others may: the server's user does not.
      {"+", "address 192.0.2.9", false},
      {"+", "user 1000", false},
      {"+", "address 2001:db8:0:1::/64", false},
      {"?", "address 2001:db8:0:2::/64", true},
      {"?", "user 1000", true},
      {"?", "", false},
      {"-", "", false},
      {"?", "address 2001:db8:0:2::/64", true},
      {"-", "user 1000", false},
      {"?", "address 2001:db8:0:2::/64", false},
  };
  int index = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(index++) + " " + s.step + " '" + s.key + "'");
    const std::string key = s.key;
    if (s.step[0] == '+') counts.Enter(key);
    if (s.step[0] == '-') counts.Leave(key);
    if (s.step[0] == '?') {
      EXPECT_EQ(counts.Full(key), s.full);
    }
  }
}

}  // namespace
