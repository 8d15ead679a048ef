// The owner of a loopback connection through the TCP table: a connection made by this process
// is this user's.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/connection_owner.hpp"

namespace zirtavo::platform {
namespace {

class Sockets {
 public:
  Sockets() { started_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
  ~Sockets() {
    for (SOCKET socket : {accepted, client, listener}) {
      if (socket != INVALID_SOCKET) closesocket(socket);
    }
    if (started_) WSACleanup();
  }
  Sockets(const Sockets&) = delete;
  Sockets& operator=(const Sockets&) = delete;
  bool started() const { return started_; }

  SOCKET listener = INVALID_SOCKET;
  SOCKET client = INVALID_SOCKET;
  SOCKET accepted = INVALID_SOCKET;

 private:
  WSADATA data_{};
  bool started_ = false;
};

TEST(ConnectionOwner, AConnectionOfThisProcessIsThisUsers) {
  Sockets sockets;
  ASSERT_TRUE(sockets.started());
  sockets.listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(sockets.listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(sockets.listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(sockets.listener, 4), 0);
  ASSERT_EQ(getsockname(sockets.listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  sockets.client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(sockets.client, INVALID_SOCKET);
  ASSERT_EQ(connect(sockets.client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockets.accepted = accept(sockets.listener, nullptr, nullptr);
  ASSERT_NE(sockets.accepted, INVALID_SOCKET);
  const ConnectionOwner owner = client_owner(static_cast<std::uintptr_t>(sockets.accepted));
  // Wine finds the connection in its table but names no owning process (process id 0), which
  // the check counts as unknown; Windows names this process.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  EXPECT_EQ(owner, wine ? ConnectionOwner::unknown : ConnectionOwner::this_user);
}

}  // namespace
}  // namespace zirtavo::platform
