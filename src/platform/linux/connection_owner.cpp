/*
 * Tells whether the client of an accepted TCP connection runs as the same user as this process.
 * client_owner takes the connection's addresses as the client sees them, asks the kernel's socket
 * diagnostics over netlink for the owning uid, and reads the /proc/net tables when that finds
 * nothing. Both sources go through look_up, which also tries the IPv6 form of an IPv4 client, and
 * either merges their answers. The resulting uid is compared with the effective uid; a lookup that
 * could not be carried out stays distinct from one that found no socket.
 */
#include "platform/connection_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/linux/socket_owner.hpp"

namespace zirtavo::platform {
namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// How long the kernel may take to answer the diagnostics question.
constexpr timeval answer_timeout{1, 0};

// The whole text must be hexadecimal: an empty text, a trailing character or a value above 32 bits
// gives nothing.
std::optional<std::uint32_t> hex_number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" as /proc/net/tcp prints it: the address as 32-bit words, each printed as the
// number its bytes in memory make, then the port; false when the text is not of that form.
bool read_table_address(std::string_view text, bool ipv6, std::array<std::uint8_t, 16>& address,
                        std::uint16_t& port) {
  const auto colon = text.find(':');
  const std::size_t words = ipv6 ? 4 : 1;
  // The colon's place checks the address length: 8 digits for IPv4, 32 for IPv6.
  if (colon != words * 8) return false;
  // An IPv4 address fills only the first 4 bytes; the other 12 must be zero because same_addresses
  // compares all 16.
  address = {};
  for (std::size_t word = 0; word < words; ++word) {
    const auto value = hex_number(text.substr(word * 8, 8));
    if (!value) return false;
    std::memcpy(address.data() + word * 4, &*value, 4);
  }
  const auto number = hex_number(text.substr(colon + 1));
  if (!number || *number > 0xFFFF) return false;
  // The port is printed as a plain number, so 1F90 is 8080 without a byte swap.
  port = static_cast<std::uint16_t>(*number);
  return true;
}

// The ipv6 flag is not compared, so both sides must already be of the same family.
bool same_addresses(const SocketAddresses& a, const SocketAddresses& b) {
  return a.local == b.local && a.local_port == b.local_port && a.remote == b.remote && a.remote_port == b.remote_port;
}

// The accepted socket's addresses, turned around: the client's socket has the peer's address
// as its own.
std::optional<SocketAddresses> client_side(int accepted) {
  sockaddr_storage peer{};
  sockaddr_storage own{};
  socklen_t peer_length = sizeof peer;
  socklen_t own_length = sizeof own;
  if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return std::nullopt;
  if (::getsockname(accepted, reinterpret_cast<sockaddr*>(&own), &own_length) != 0) return std::nullopt;
  if (peer.ss_family != own.ss_family) return std::nullopt;
  SocketAddresses client;
  if (peer.ss_family == AF_INET) {
    sockaddr_in peer4{};
    sockaddr_in own4{};
    // Copied into the typed structure rather than read through a cast pointer. Addresses stay in
    // network order, while ports are turned into host order to match the table rows.
    std::memcpy(&peer4, &peer, sizeof peer4);
    std::memcpy(&own4, &own, sizeof own4);
    std::memcpy(client.local.data(), &peer4.sin_addr, 4);
    std::memcpy(client.remote.data(), &own4.sin_addr, 4);
    client.local_port = ntohs(peer4.sin_port);
    client.remote_port = ntohs(own4.sin_port);
  } else if (peer.ss_family == AF_INET6) {
    sockaddr_in6 peer6{};
    sockaddr_in6 own6{};
    std::memcpy(&peer6, &peer, sizeof peer6);
    std::memcpy(&own6, &own, sizeof own6);
    client.ipv6 = true;
    std::memcpy(client.local.data(), &peer6.sin6_addr, 16);
    std::memcpy(client.remote.data(), &own6.sin6_addr, 16);
    client.local_port = ntohs(peer6.sin6_port);
    client.remote_port = ntohs(own6.sin6_port);
  } else {
    // Any other family, such as a Unix socket, has no address and port to look up.
    return std::nullopt;
  }
  return client;
}

// The first lookup that finds the socket; otherwise absent when any table was read.
OwnerLookup either(const OwnerLookup& first, const OwnerLookup& second) {
  // A found owner wins over any other outcome, and absent wins over a lookup that could not be
  // done: one source that was read is enough to say absent.
  if (first.outcome == OwnerLookup::Outcome::found) return first;
  if (second.outcome == OwnerLookup::Outcome::found) return second;
  if (first.outcome == OwnerLookup::Outcome::absent || second.outcome == OwnerLookup::Outcome::absent) {
    return {OwnerLookup::Outcome::absent, 0};
  }
  return {};
}

// A client's socket as the tables show it: IPv4 clients may also hold a dual-stack IPv6 socket.
template <typename Lookup>
OwnerLookup look_up(const SocketAddresses& client, Lookup lookup) {
  const OwnerLookup direct = lookup(client);
  if (direct.outcome == OwnerLookup::Outcome::found || client.ipv6) return direct;
  return either(direct, lookup(mapped_to_ipv6(client)));
}

}  // namespace

SocketAddresses mapped_to_ipv6(const SocketAddresses& socket) {
  SocketAddresses mapped = socket;
  mapped.ipv6 = true;
  for (auto* address : {&mapped.local, &mapped.remote}) {
    // A copy, since the original bytes are cleared before they are written to their new place.
    const std::array<std::uint8_t, 16> ipv4 = *address;
    *address = {};
    (*address)[10] = 0xFF;
    (*address)[11] = 0xFF;
    std::memcpy(address->data() + 12, ipv4.data(), 4);
  }
  return mapped;
}

// Sends one request for one exact socket and reads one datagram in answer. Setup, sending or
// receiving failures return the default lookup, which lets the caller turn to the tables.
OwnerLookup diagnostics_owner(const SocketAddresses& socket) {
  const Descriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.get() < 0) return {};
  // Without this limit recv could block forever. A timeout sets EAGAIN, not EINTR, so the loop
  // below ends.
  if (::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &answer_timeout, sizeof answer_timeout) != 0) return {};

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } question{};
  question.header.nlmsg_len = sizeof question;
  question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag the kernel looks for the one socket described instead of listing them all.
  question.header.nlmsg_flags = NLM_F_REQUEST;
  question.header.nlmsg_seq = 1;
  question.request.sdiag_family = socket.ipv6 ? AF_INET6 : AF_INET;
  question.request.sdiag_protocol = IPPROTO_TCP;
  question.request.idiag_states = ~0u;
  // One socket by its four parts: the kernel finds the socket whose own address is "src".
  question.request.id.idiag_sport = htons(socket.local_port);
  question.request.id.idiag_dport = htons(socket.remote_port);
  // The addresses are already in network order, as the request wants them; for IPv4 the remaining
  // bytes stay zero from the initialisation.
  std::memcpy(question.request.id.idiag_src, socket.local.data(), socket.ipv6 ? 16 : 4);
  std::memcpy(question.request.id.idiag_dst, socket.remote.data(), socket.ipv6 ? 16 : 4);
  // The cookie would pin one known socket; this value matches whatever socket has the addresses.
  question.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  question.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  // A zero nl_pid, left by the initialisation, addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.get(), &question, sizeof question, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof question)) {
    return {};
  }
  // Aligned because the bytes are read in place as nlmsghdr.
  alignas(nlmsghdr) char answer[8192];
  ssize_t received = 0;
  do {
    received = ::recv(netlink.get(), answer, sizeof answer, 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return {};
  int length = static_cast<int>(received);
  for (auto* message = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(message, length);
       message = NLMSG_NEXT(message, length)) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      // The length is checked before the copy, so a short message is not read past its end.
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
      nlmsgerr error{};
      std::memcpy(&error, NLMSG_DATA(message), sizeof error);
      // No such socket, or (the same code) no diagnostics for the family: the caller reads
      // the /proc tables to tell which.
      if (error.error == -ENOENT) return {OwnerLookup::Outcome::absent, 0};
      return {};
    }
    if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY && message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      inet_diag_msg found{};
      std::memcpy(&found, NLMSG_DATA(message), sizeof found);
      return {OwnerLookup::Outcome::found, static_cast<uid_t>(found.idiag_uid)};
    }
  }
  return {};
}

// Scans the table of the socket's family for the row with the same four parts. Taking root as a
// parameter lets the same code read a tree other than the live one.
OwnerLookup proc_net_owner(const std::filesystem::path& root, const SocketAddresses& socket) {
  std::ifstream table(root / "proc/net" / (socket.ipv6 ? "tcp6" : "tcp"));
  if (!table) return {};
  std::string line;
  if (!std::getline(table, line)) return {};  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    // The uid is the eighth column; the ones between the addresses and it are read only to step
    // over them. Shorter rows are skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    SocketAddresses row;
    row.ipv6 = socket.ipv6;
    if (!read_table_address(local, socket.ipv6, row.local, row.local_port)) continue;
    if (!read_table_address(remote, socket.ipv6, row.remote, row.remote_port)) continue;
    if (!same_addresses(row, socket)) continue;
    std::uint32_t owner = 0;
    const auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (error != std::errc{} || end != uid.data() + uid.size()) continue;
    return {OwnerLookup::Outcome::found, static_cast<uid_t>(owner)};
  }
  // Reaching the end of the table proves the socket is not listed; a read error proves nothing, so
  // it must not count as absent.
  return table.bad() ? OwnerLookup{} : OwnerLookup{OwnerLookup::Outcome::absent, 0};
}

ConnectionOwner client_owner(std::uintptr_t accepted) {
  const auto client = client_side(static_cast<int>(accepted));
  // A connection whose two ends cannot be read is treated as another user's.
  if (!client) return ConnectionOwner::other_user;
  OwnerLookup lookup = look_up(*client, diagnostics_owner);
  // An absent answer also leads here, since diagnostics gives the same code when it does not
  // support the family.
  if (lookup.outcome != OwnerLookup::Outcome::found) {
    const OwnerLookup table = look_up(*client, [](const SocketAddresses& socket) {
      return proc_net_owner("/", socket);
    });
    lookup = either(table, lookup);
  }
  switch (lookup.outcome) {
    case OwnerLookup::Outcome::found:
      // The effective uid counts, not the real one, which differs in a set-user-ID program.
      return lookup.uid == ::geteuid() ? ConnectionOwner::this_user : ConnectionOwner::other_user;
    case OwnerLookup::Outcome::absent:
      return ConnectionOwner::other_user;
    case OwnerLookup::Outcome::unavailable:
      break;
  }
  // Reached when neither source could answer; the caller decides what to do with that.
  return ConnectionOwner::unknown;
}

}  // namespace zirtavo::platform
