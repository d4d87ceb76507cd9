// Who is at the other end of a connection, on Windows: the system's TCP table names the process
// that owns each connection, that process's token names its user, and the table of unicast
// addresses says which addresses are this machine's.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/Peer.h"

namespace platform {
namespace {

// The user of a process's token, copied into `user`; false when it cannot be told.
bool TokenUser(HANDLE process, std::vector<unsigned char>& user) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);  // asks the size only
  user.resize(size);
  const bool told = size > 0 && GetTokenInformation(token, ::TokenUser, user.data(), size, &size);
  CloseHandle(token);
  return told;
}

// The process that owns the connection from `peer` to `local` (0 where the system names none);
// nothing when the connection is not listed, or the table cannot be read (`readable` false).
template <typename Table, typename Row>
std::optional<DWORD> Owner(ULONG family, const Endpoint& peer, const Endpoint& local,
                           bool (*matches)(const Row&, const Endpoint&, const Endpoint&),
                           bool& readable) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the two calls: asked again until it fits.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  readable = result == NO_ERROR;
  if (!readable) return std::nullopt;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (matches(table->table[i], peer, local)) return table->table[i].dwOwningPid;
  }
  return std::nullopt;
}

bool MatchesV4(const MIB_TCPROW_OWNER_PID& row, const Endpoint& peer, const Endpoint& local) {
  return std::memcmp(&row.dwLocalAddr, peer.address, 4) == 0 &&
         ntohs(static_cast<u_short>(row.dwLocalPort)) == peer.port &&
         std::memcmp(&row.dwRemoteAddr, local.address, 4) == 0 &&
         ntohs(static_cast<u_short>(row.dwRemotePort)) == local.port;
}

bool MatchesV6(const MIB_TCP6ROW_OWNER_PID& row, const Endpoint& peer, const Endpoint& local) {
  return std::memcmp(row.ucLocalAddr, peer.address, 16) == 0 &&
         ntohs(static_cast<u_short>(row.dwLocalPort)) == peer.port &&
         std::memcmp(row.ucRemoteAddr, local.address, 16) == 0 &&
         ntohs(static_cast<u_short>(row.dwRemotePort)) == local.port;
}

// Whether `peer`'s address is one of this machine's: loopback, the connection's own local
// address, or one of the unicast addresses of its interfaces.
bool OwnAddress(const Endpoint& peer, const Endpoint& local) {
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::size_t bytes = peer.ipv6 ? 16 : 4;
  const bool loopback =
      peer.ipv6 ? std::memcmp(peer.address, kLoopback6, 16) == 0 : peer.address[0] == 127;
  if (loopback || std::memcmp(peer.address, local.address, bytes) == 0) return true;
  MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
  if (GetUnicastIpAddressTable(peer.ipv6 ? AF_INET6 : AF_INET, &table) != NO_ERROR) return false;
  bool own = false;
  for (ULONG i = 0; i < table->NumEntries && !own; ++i) {
    const SOCKADDR_INET& address = table->Table[i].Address;
    own = peer.ipv6 ? std::memcmp(&address.Ipv6.sin6_addr, peer.address, 16) == 0
                    : std::memcmp(&address.Ipv4.sin_addr, peer.address, 4) == 0;
  }
  FreeMibTable(table);
  return own;
}

}  // namespace

PeerOwner FindPeerOwner(const Endpoint& peer, const Endpoint& local) {
  bool readable = false;
  const std::optional<DWORD> pid = peer.ipv6
                                       ? Owner<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(
                                             AF_INET6, peer, local, MatchesV6, readable)
                                       : Owner<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(
                                             AF_INET, peer, local, MatchesV4, readable);
  PeerOwner owner;
  if (!pid) {
    if (readable) {
      owner.place = OwnAddress(peer, local) ? PeerPlace::ThisMachine : PeerPlace::Elsewhere;
    }
    return owner;
  }
  owner.place = PeerPlace::ThisMachine;
  const HANDLE process =
      *pid == 0 ? nullptr : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  if (process == nullptr) return owner;
  std::vector<unsigned char> theirs;
  std::vector<unsigned char> ours;
  const bool told = TokenUser(process, theirs) && TokenUser(GetCurrentProcess(), ours);
  CloseHandle(process);
  if (!told) return owner;
  const PSID their = reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid;
  const PSID our = reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid;
  owner.user = EqualSid(their, our) ? PeerUser::Same : PeerUser::Other;
  owner.identity.assign(static_cast<const char*>(their), GetLengthSid(their));
  return owner;
}

}  // namespace platform
