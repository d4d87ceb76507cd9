// Who is at the other end of a loopback connection, on Windows: the system's TCP table names
// the process that owns each connection, and that process's token names its user.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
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

// The process that owns the connection from `peer` to `local`; 0 when none is listed.
template <typename Table, typename Row>
DWORD Owner(ULONG family, const Endpoint& peer, const Endpoint& local,
            bool (*matches)(const Row&, const Endpoint&, const Endpoint&)) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the two calls: asked again until it fits.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (result != NO_ERROR) return 0;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (matches(table->table[i], peer, local)) return table->table[i].dwOwningPid;
  }
  return 0;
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

}  // namespace

PeerUser LoopbackPeerUser(const Endpoint& peer, const Endpoint& local) {
  const DWORD pid =
      peer.ipv6
          ? Owner<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6, peer, local, MatchesV6)
          : Owner<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET, peer, local, MatchesV4);
  if (pid == 0) return PeerUser::Unknown;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return PeerUser::Unknown;
  std::vector<unsigned char> theirs;
  std::vector<unsigned char> ours;
  const bool told = TokenUser(process, theirs) && TokenUser(GetCurrentProcess(), ours);
  CloseHandle(process);
  if (!told) return PeerUser::Unknown;
  const auto* their = reinterpret_cast<const TOKEN_USER*>(theirs.data());
  const auto* our = reinterpret_cast<const TOKEN_USER*>(ours.data());
  return EqualSid(their->User.Sid, our->User.Sid) ? PeerUser::Same : PeerUser::Other;
}

}  // namespace platform
