// Who is at the other end of a TCP connection: a socket of this machine or not, and for one of
// this machine, the same user as this program, another one, or one the system does not tell.
// One implementation file per system.
#pragma once

#include <string>

namespace platform {

enum class PeerUser { Same, Other, Unknown };

// An endpoint of a connection: an IPv4 address (4 bytes) or an IPv6 address (16 bytes), in
// network order, and a port.
struct Endpoint {
  bool ipv6;
  unsigned char address[16];
  unsigned short port;
};

// Where the other end of a connection is: a socket of this machine (whatever its address), one
// of another machine, or not told (the system could not be asked).
enum class PeerPlace { ThisMachine, Elsewhere, Unknown };

// What the system tells of the socket at the other end of a connection.
struct PeerOwner {
  // This machine when the system holds the connection from `peer` to `local` among its own, or
  // when `peer`'s address is one of this machine's (a program of this machine can only connect
  // from those, and one that has closed its socket already is still from here).
  PeerPlace place = PeerPlace::Unknown;
  // For a local peer: whether the process holding it runs as this program's user.
  PeerUser user = PeerUser::Unknown;
  // For a local peer of a told user: that user, as bytes equal for the same user and only for
  // it (a user id, a security identifier), to count a user's connections by.
  std::string identity;
};

// The owner of the socket `peer`, connected to this program's `local`, asked of the system for
// this one connection. Linux asks the kernel's socket diagnostics for the exact pair of
// endpoints, answered from its hash of connections, so the cost does not grow with the number
// of sockets on the machine (which another user controls); a socket no process holds any more
// (closed by its program) has no user told. Windows looks the connection up in the system's TCP
// table, whose reading grows with it (Windows has no question about one connection), and in its
// owning process's token: Unknown where the process is not one Windows knows, such as a Linux
// process seen from Wine.
PeerOwner FindPeerOwner(const Endpoint& peer, const Endpoint& local);

}  // namespace platform
