// Who is at the other end of a connection, on Linux: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) asked for the one connection by its four-tuple, and the machine's own
// addresses.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Peer.h"

namespace platform {
namespace {

enum class Lookup { Found, NotFound, Failed };

// A reply with its attributes: the kernel adds a few small ones even when none are asked for.
constexpr std::size_t kReplyBytes = 4096;

std::size_t AddressBytes(const Endpoint& endpoint) {
  return endpoint.ipv6 ? 16 : 4;
}

bool SameEndpoint(const Endpoint& endpoint, const __be32* address, __be16 port) {
  return htons(endpoint.port) == port &&
         std::memcmp(endpoint.address, address, AddressBytes(endpoint)) == 0;
}

// The reply's addresses in the family asked: an IPv6 socket that holds an IPv4 connection
// writes its addresses as ::ffff:a.b.c.d.
void Narrow(inet_diag_sockid& id, unsigned char family, bool ipv6) {
  if (ipv6 || family != AF_INET6) return;
  id.idiag_src[0] = id.idiag_src[3];
  id.idiag_dst[0] = id.idiag_dst[3];
}

// Asks the kernel for the socket whose own end is `peer` and whose other end is `local`. The
// kernel answers a query naming one socket from its connection hash, without a walk of its
// tables; with no established socket there it falls back to a listening one, which the
// check of the reply's endpoints turns away.
Lookup AskKernel(const Endpoint& peer, const Endpoint& local, inet_diag_msg& found) {
  const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return Lookup::Failed;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = peer.ipv6 ? AF_INET6 : AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0U;
  query.request.id.idiag_sport = htons(peer.port);
  query.request.id.idiag_dport = htons(local.port);
  std::memcpy(query.request.id.idiag_src, peer.address, AddressBytes(peer));
  std::memcpy(query.request.id.idiag_dst, local.address, AddressBytes(local));
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Lookup result = Lookup::Failed;
  alignas(nlmsghdr) unsigned char reply[kReplyBytes];
  // The kernel answers while it takes the query: the reply is queued when sendto returns, so
  // the receive never waits.
  if (::sendto(diag, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof query)) {
    const ssize_t received = ::recv(diag, reply, sizeof reply, MSG_DONTWAIT);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (received >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(header, received)) {
      if (header->nlmsg_type == NLMSG_ERROR &&
          header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == -ENOENT) result = Lookup::NotFound;
      } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        std::memcpy(&found, NLMSG_DATA(header), sizeof found);
        Narrow(found.id, found.idiag_family, peer.ipv6);
        const bool exact = SameEndpoint(peer, found.id.idiag_src, found.id.idiag_sport) &&
                           SameEndpoint(local, found.id.idiag_dst, found.id.idiag_dport);
        result = exact ? Lookup::Found : Lookup::NotFound;
      }
    }
  }
  ::close(diag);  // a query's socket: closing loses nothing
  return result;
}

// Whether `peer`'s address is one of this machine's. A program here can only connect from one
// of these without privilege, so this holds for a peer whose socket is gone already too.
bool OwnAddress(const Endpoint& peer, const Endpoint& local) {
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool loopback =
      peer.ipv6 ? std::memcmp(peer.address, kLoopback6, 16) == 0 : peer.address[0] == 127;
  if (loopback || std::memcmp(peer.address, local.address, AddressBytes(peer)) == 0) return true;
  ifaddrs* addresses = nullptr;
  if (::getifaddrs(&addresses) != 0) return false;
  bool own = false;
  for (const ifaddrs* each = addresses; each != nullptr && !own; each = each->ifa_next) {
    const sockaddr* address = each->ifa_addr;
    if (address == nullptr) continue;
    if (address->sa_family == AF_INET && !peer.ipv6) {
      own = std::memcmp(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr, peer.address,
                        4) == 0;
    } else if (address->sa_family == AF_INET6 && peer.ipv6) {
      own = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, peer.address,
                        16) == 0;
    }
  }
  ::freeifaddrs(addresses);
  return own;
}

}  // namespace

PeerOwner FindPeerOwner(const Endpoint& peer, const Endpoint& local) {
  inet_diag_msg found{};
  PeerOwner owner;
  switch (AskKernel(peer, local, found)) {
    case Lookup::Found:
      owner.place = PeerPlace::ThisMachine;
      // A socket its program has closed (a time-wait one, or an orphan) is held by no process:
      // the kernel writes no inode, and user 0 for a time-wait one, whoever owned it.
      if (found.idiag_inode != 0) {
        owner.user = found.idiag_uid == ::geteuid() ? PeerUser::Same : PeerUser::Other;
        owner.identity = std::to_string(found.idiag_uid);
      }
      break;
    case Lookup::NotFound:
      owner.place = OwnAddress(peer, local) ? PeerPlace::ThisMachine : PeerPlace::Elsewhere;
      break;
    case Lookup::Failed:
      break;
  }
  return owner;
}

}  // namespace platform
