// Who is at the other end of a loopback connection, on Linux: the kernel's TCP tables in
// /proc/net/tcp and /proc/net/tcp6 list every socket with its addresses and its owner.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/Peer.h"

namespace platform {
namespace {

// An address as the table writes it: each 32-bit word of it in the machine's byte order, in
// hexadecimal; then ':' and the port.
bool ReadEndpoint(const char* text, bool ipv6, Endpoint& endpoint) {
  const std::size_t words = ipv6 ? 4 : 1;
  endpoint.ipv6 = ipv6;
  for (std::size_t word = 0; word < words; ++word) {
    unsigned int value = 0;
    if (std::sscanf(text + 8 * word, "%8x", &value) != 1) return false;
    std::memcpy(endpoint.address + 4 * word, &value, 4);
  }
  unsigned int port = 0;
  if (text[8 * words] != ':' || std::sscanf(text + 8 * words + 1, "%4x", &port) != 1) {
    return false;
  }
  endpoint.port = static_cast<unsigned short>(port);
  return true;
}

bool Same(const Endpoint& a, const Endpoint& b) {
  return a.ipv6 == b.ipv6 && a.port == b.port &&
         std::memcmp(a.address, b.address, a.ipv6 ? 16 : 4) == 0;
}

}  // namespace

PeerUser LoopbackPeerUser(const Endpoint& peer, const Endpoint& local) {
  std::FILE* table = std::fopen(peer.ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", "re");
  if (table == nullptr) return PeerUser::Unknown;
  PeerUser found = PeerUser::Unknown;
  char line[512];
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
  while (found == PeerUser::Unknown && std::fgets(line, sizeof line, table) != nullptr) {
    char near[64];
    char far[64];
    unsigned int uid = 0;
    Endpoint socketNear{};
    Endpoint socketFar{};
    if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %u", near, far, &uid) == 3 &&
        ReadEndpoint(near, peer.ipv6, socketNear) && ReadEndpoint(far, peer.ipv6, socketFar) &&
        Same(socketNear, peer) && Same(socketFar, local)) {
      found = uid == ::geteuid() ? PeerUser::Same : PeerUser::Other;
    }
  }
  std::fclose(table);  // read only: closing loses nothing
  return found;
}

}  // namespace platform
