// The client of a loopback connection on Windows: the TCP table names the process that owns each
// connection, and that process's token names its user.

#include "platform/connection_owner.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {
namespace {

// The token user of `process` (a handle with query rights), as a copied SID.
std::optional<std::vector<unsigned char>> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  const windows::Handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const DWORD length = GetLengthSid(user->User.Sid);
  std::vector<unsigned char> sid(length);
  if (!CopySid(length, sid.data(), user->User.Sid)) return std::nullopt;
  return sid;
}

// The whole table of one kind, read again while it grows between the size query and the read.
// Nothing when the call is missing or refused.
template <typename Table>
std::optional<std::vector<unsigned char>> tcp_table(ULONG family) {
  std::vector<unsigned char> buffer(sizeof(Table));
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD result =
        GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.resize(size + 4096);  // room for rows added meanwhile
  }
  return std::nullopt;
}

// What owning_process gives when no row matches: process ids are multiples of four.
constexpr DWORD no_row = 0xFFFFFFFF;

// The process owning the client end: the row whose own address and port are the peer's.
// Nothing when the table cannot be read; `no_row` when no row matches.
std::optional<DWORD> owning_process(const sockaddr_storage& peer, const sockaddr_storage& own) {
  if (peer.ss_family == AF_INET) {
    sockaddr_in peer4{};
    sockaddr_in own4{};
    std::memcpy(&peer4, &peer, sizeof peer4);
    std::memcpy(&own4, &own, sizeof own4);
    const auto table = tcp_table<MIB_TCPTABLE_OWNER_PID>(AF_INET);
    if (!table) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (row.dwLocalAddr == peer4.sin_addr.s_addr && static_cast<USHORT>(row.dwLocalPort) == peer4.sin_port &&
          row.dwRemoteAddr == own4.sin_addr.s_addr && static_cast<USHORT>(row.dwRemotePort) == own4.sin_port) {
        return row.dwOwningPid;
      }
    }
    return no_row;
  }
  if (peer.ss_family == AF_INET6) {
    sockaddr_in6 peer6{};
    sockaddr_in6 own6{};
    std::memcpy(&peer6, &peer, sizeof peer6);
    std::memcpy(&own6, &own, sizeof own6);
    const auto table = tcp_table<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
    if (!table) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
      if (std::memcmp(row.ucLocalAddr, &peer6.sin6_addr, 16) == 0 &&
          static_cast<USHORT>(row.dwLocalPort) == peer6.sin6_port &&
          std::memcmp(row.ucRemoteAddr, &own6.sin6_addr, 16) == 0 &&
          static_cast<USHORT>(row.dwRemotePort) == own6.sin6_port) {
        return row.dwOwningPid;
      }
    }
    return no_row;
  }
  return no_row;
}

}  // namespace

ConnectionOwner client_owner(std::uintptr_t accepted) {
  const auto socket = static_cast<SOCKET>(accepted);
  sockaddr_storage peer{};
  sockaddr_storage own{};
  int peer_length = sizeof peer;
  int own_length = sizeof own;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&own), &own_length) != 0) {
    return ConnectionOwner::other_user;
  }
  const auto process_id = owning_process(peer, own);
  if (!process_id) return ConnectionOwner::unknown;
  if (*process_id == no_row) return ConnectionOwner::other_user;
  // No process of this system holds the client end: the table names none (under Wine, a program
  // that does not run in Wine), so its user cannot be told.
  if (*process_id == 0) return ConnectionOwner::unknown;
  if (*process_id == GetCurrentProcessId()) return ConnectionOwner::this_user;

  auto ours = token_user(GetCurrentProcess());
  if (!ours) return ConnectionOwner::unknown;
  // A process that cannot be opened or whose token cannot be read belongs to someone else.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *process_id);
  if (process == nullptr) return ConnectionOwner::other_user;
  const windows::Handle owned(process);
  auto theirs = token_user(process);
  if (!theirs) return ConnectionOwner::other_user;
  return EqualSid(ours->data(), theirs->data()) ? ConnectionOwner::this_user : ConnectionOwner::other_user;
}

}  // namespace zirtavo::platform
