#pragma once
// The Linux readers behind client_owner: the user of a TCP socket found by its address pair.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>

namespace zirtavo::platform {

// A TCP socket seen from its own side: its address and port, and those of its peer. Addresses
// hold the raw bytes in network order (IPv4 in the first four bytes); ports are numbers.
struct SocketAddresses {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> local{};
  std::uint16_t local_port = 0;
  std::array<std::uint8_t, 16> remote{};
  std::uint16_t remote_port = 0;
};

struct OwnerLookup {
  enum class Outcome {
    found,       // `uid` holds the socket's user
    absent,      // the table was read and holds no such socket
    unavailable  // the interface is missing or refused the question
  };
  Outcome outcome = Outcome::unavailable;
  uid_t uid = 0;
};

// Asks the kernel's socket diagnostics (NETLINK_SOCK_DIAG) for the socket.
OwnerLookup diagnostics_owner(const SocketAddresses& socket);

// Looks for the socket in <root>/proc/net/tcp (tcp6 for IPv6).
OwnerLookup proc_net_owner(const std::filesystem::path& root, const SocketAddresses& socket);

// The same IPv4 socket pair as an IPv6 socket would show it (addresses mapped into IPv6), the
// way a dual-stack client's socket appears.
SocketAddresses mapped_to_ipv6(const SocketAddresses& socket);

}  // namespace zirtavo::platform
