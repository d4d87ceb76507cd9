// Who is at the other end of a TCP connection made on this machine (loopback): the same user
// as this program, another one, or one the system does not tell. One implementation file per
// system.
#pragma once

namespace platform {

enum class PeerUser { Same, Other, Unknown };

// An endpoint of a connection: an IPv4 address (4 bytes) or an IPv6 address (16 bytes), in
// network order, and a port.
struct Endpoint {
  bool ipv6;
  unsigned char address[16];
  unsigned short port;
};

// The user of the process whose socket is `peer`, connected to this program's `local`.
// Linux reads it from the kernel's table of TCP sockets; Windows from the table's owning
// process and that process's user (Unknown where the process is not one Windows knows, such as
// a Linux process seen from Wine).
PeerUser LoopbackPeerUser(const Endpoint& peer, const Endpoint& local);

}  // namespace platform
