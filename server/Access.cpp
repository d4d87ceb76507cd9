// Who may use z8055-server.
#include "server/Access.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

// Compares whole bytes while eight or more bits remain, then just the top bits of the last byte:
// for 20 bits the masks are 0xFF, 0xFF and 0xF0. With 0 bits everything matches. `bits` must not
// exceed the length of the address, or the index runs past the array; ReadAddressRange keeps to
// that.
template <typename Bytes>
bool SamePrefix(const Bytes& a, const Bytes& b, unsigned bits) {
  for (std::size_t i = 0; bits > 0; ++i) {
    const unsigned taken = bits < 8 ? bits : 8;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - taken));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= taken;
  }
  return true;
}

}  // namespace

std::optional<AddressRange> ReadAddressRange(std::string_view text) {
  const auto slash = text.find('/');
  asio::error_code error;
  const asio::ip::address written =
      asio::ip::make_address(std::string(text.substr(0, slash)), error);
  if (error) return std::nullopt;
  const unsigned longest = written.is_v4() ? 32 : 128;
  unsigned prefix = longest;
  if (slash != std::string_view::npos) {
    const std::string_view bits = text.substr(slash + 1);
    const auto [end, failed] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    if (failed != std::errc() || end != bits.data() + bits.size() || bits.empty() ||
        prefix > longest) {
      return std::nullopt;
    }
  }
  // An IPv4 range written as IPv6 (::ffff:10.0.0.0/104) is the IPv4 range it holds.
  const asio::ip::address base = Plain(written);
  // The first 96 bits are the fixed ::ffff: part, so /104 becomes /8. A shorter prefix would also
  // take in addresses that hold no IPv4 one, which an IPv4 range cannot express.
  if (base.is_v4() && written.is_v6()) {
    if (prefix < 96) return std::nullopt;
    prefix -= 96;
  }
  return AddressRange{base, prefix};
}

asio::ip::address Plain(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool InRange(const asio::ip::address& address, const AddressRange& range) {
  const asio::ip::address plain = Plain(address);
  if (plain.is_v4() != range.base.is_v4()) return false;
  if (plain.is_v4()) {
    return SamePrefix(plain.to_v4().to_bytes(), range.base.to_v4().to_bytes(), range.prefix);
  }
  return SamePrefix(plain.to_v6().to_bytes(), range.base.to_v6().to_bytes(), range.prefix);
}

bool AddressAllowed(const asio::ip::address& address, const std::vector<AddressRange>& allowed) {
  if (Plain(address).is_loopback()) return true;
  for (const AddressRange& range : allowed) {
    if (InRange(address, range)) return true;
  }
  return false;
}

std::optional<std::string> PeerKey(const asio::ip::address& peer, const platform::PeerOwner& owner,
                                   bool anyUser) {
  if (owner.place == platform::PeerPlace::Elsewhere) {
    const asio::ip::address plain = Plain(peer);
    if (plain.is_v4()) return "address " + plain.to_string();
    asio::ip::address_v6::bytes_type bytes = plain.to_v6().to_bytes();
    // Clears the lower 64 bits, so 2001:db8:1:2::7 and 2001:db8:1:2::9 share the key "address
    // 2001:db8:1:2::/64".
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return "address " + asio::ip::address_v6(bytes).to_string() + "/64";
  }
  if (owner.user == platform::PeerUser::Same) return std::string();
  if (!anyUser) return std::nullopt;
  return "user " + (owner.identity.empty() ? std::string("?") : owner.identity);
}

bool PeerCounts::Full(const std::string& key) const {
  if (key.empty()) return false;
  if (others_ >= othersCap_) return true;
  const auto found = held_.find(key);
  return found != held_.end() && found->second >= cap_;
}

void PeerCounts::Enter(const std::string& key) {
  if (key.empty()) return;
  ++held_[key];
  ++others_;
}

// An empty key was never entered, so it is not found here and changes nothing. Erasing a count
// that reaches zero keeps departed peers from piling up, and `others_` stays the sum of all counts
// in `held_`.
void PeerCounts::Leave(const std::string& key) {
  const auto found = held_.find(key);
  if (found == held_.end()) return;
  --others_;
  if (--found->second == 0) held_.erase(found);
}
