// The user at the other end of a loopback connection: the kernel's socket diagnostics, the
// /proc/net tables (read from fixture trees too), and the answer for a real connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/connection_owner.hpp"
#include "platform/linux/socket_owner.hpp"
#include "support/fixture_tree.hpp"

namespace zirtavo::platform {
namespace {

using Outcome = OwnerLookup::Outcome;

// A listening socket on 127.0.0.1, a client connected to it and the accepted end.
class LoopbackPair {
 public:
  // Each step needs the one before, and a failure returns early with accepted_ still -1. The port
  // is left at 0 for bind, so the kernel picks a free one; getsockname writes it back into
  // address, which connect then uses.
  LoopbackPair() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the connection from the listen queue, so connect returns before accept4
    // is called and one thread can do both.
    if (client_ < 0 || ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LoopbackPair() {
    for (const int fd : {accepted_, client_, listener_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // A copy would close the same descriptors a second time.
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  // accepted_ is set last, so a valid value means that all three sockets exist.
  bool ready() const { return accepted_ >= 0; }
  int accepted() const { return accepted_; }

  // The client's socket as it sees itself.
  SocketAddresses client_side() const {
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t own_length = sizeof own;
    socklen_t peer_length = sizeof peer;
    ::getsockname(client_, reinterpret_cast<sockaddr*>(&own), &own_length);
    ::getpeername(client_, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    SocketAddresses socket;
    // Addresses are copied as they are, in network byte order, while the ports below are converted
    // to host order.
    std::memcpy(socket.local.data(), &own.sin_addr, 4);
    std::memcpy(socket.remote.data(), &peer.sin_addr, 4);
    socket.local_port = ntohs(own.sin_port);
    socket.remote_port = ntohs(peer.sin_port);
    return socket;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  int accepted_ = -1;
};

TEST(ConnectionOwner, AConnectionOfThisProcessIsThisUsers) {
  const LoopbackPair pair;
  ASSERT_TRUE(pair.ready());
  // The call is given the server's end and has to find the owner of the opposite one.
  EXPECT_EQ(client_owner(static_cast<std::uintptr_t>(pair.accepted())), ConnectionOwner::this_user);

  // Both readers find the client's socket and its user.
  const SocketAddresses client = pair.client_side();
  const OwnerLookup diagnostics = diagnostics_owner(client);
  // Socket diagnostics can be missing from a kernel or blocked in a container, so that answer is
  // accepted; the /proc/net table below has to work in any case.
  if (diagnostics.outcome != Outcome::unavailable) {
    EXPECT_EQ(diagnostics.outcome, Outcome::found);
    EXPECT_EQ(diagnostics.uid, ::geteuid());
  }
  const OwnerLookup table = proc_net_owner("/", client);
  ASSERT_EQ(table.outcome, Outcome::found);
  EXPECT_EQ(table.uid, ::geteuid());

  // A port pair nobody holds is absent from both.
  SocketAddresses nobody = client;
  // Port 1 replaces the client's own port, or port 2 should the client hold port 1, so the pair
  // differs from the real one.
  nobody.local_port = static_cast<std::uint16_t>(client.local_port == 1 ? 2 : 1);
  // Diagnostics may answer absent or unavailable here, so the test just rules out found.
  EXPECT_NE(diagnostics_owner(nobody).outcome, Outcome::found);
  EXPECT_EQ(proc_net_owner("/", nobody).outcome, Outcome::absent);
}

TEST(ConnectionOwner, TheProcNetTablesAreReadByAddressPair) {
  testing::FixtureTree tree;
  // 127.0.0.1:41000 -> 127.0.0.1:8123 of user 1000, the same pair turned around of user 0, and
  // a dual-stack client socket (::ffff:127.0.0.1:41002 -> ::ffff:127.0.0.1:8123) of user 1001.
  tree.write("proc/net/tcp",
             "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
             "   0: 0100007F:1FBB 0100007F:A028 01 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
             "   1: 0100007F:A028 0100007F:1FBB 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
             "   2: garbage\n");
  tree.write("proc/net/tcp6",
             "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
             "tm->when retrnsmt   uid  timeout inode\n"
             "   0: 0000000000000000FFFF00000100007F:A02A 0000000000000000FFFF00000100007F:1FBB 01 00000000:00000000 "
             "00:00000000 00000000  1001        0 3 1 0\n");
  // The address is seen from the client: its own port is local and the server's 8123 is remote.
  SocketAddresses client;
  client.local = {127, 0, 0, 1};
  client.remote = {127, 0, 0, 1};
  client.local_port = 41000;
  client.remote_port = 8123;
  const OwnerLookup found = proc_net_owner(tree.root(), client);
  ASSERT_EQ(found.outcome, Outcome::found);
  EXPECT_EQ(found.uid, 1000u);

  SocketAddresses dual = client;
  dual.local_port = 41002;
  // The IPv4 form is not matched against tcp6, so a caller has to ask again with the mapped form.
  // The search also passes the garbage row and still ends in absent.
  EXPECT_EQ(proc_net_owner(tree.root(), dual).outcome, Outcome::absent);
  const OwnerLookup mapped = proc_net_owner(tree.root(), mapped_to_ipv6(dual));
  ASSERT_EQ(mapped.outcome, Outcome::found);
  EXPECT_EQ(mapped.uid, 1001u);

  testing::FixtureTree empty;
  // No table at all is unavailable, which is kept apart from absent: one means that the question
  // could not be answered, the other that no such socket was listed.
  EXPECT_EQ(proc_net_owner(empty.root(), client).outcome, Outcome::unavailable);
}

}  // namespace
}  // namespace zirtavo::platform
