/*
 * Sets address reuse and close-on-exec on a socket given as an integer handle, reporting a failed
 * call as the text of its errno.
 */
#include "platform/listening_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace zirtavo::platform {

// Must run before the socket is bound, since binding is when SO_REUSEADDR is consulted.
Result<void> set_listening_address_options(std::uintptr_t native_socket) {
  const int enabled = 1;
  if (::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &enabled, sizeof enabled) != 0) {
    return fail(std::system_category().message(errno));
  }
  return {};
}

Result<void> keep_from_child_processes(std::uintptr_t native_socket) {
  const int fd = static_cast<int>(native_socket);
  const int flags = ::fcntl(fd, F_GETFD);
  // Adding to the flags just read keeps the others that were set.
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return fail(std::system_category().message(errno));
  return {};
}

}  // namespace zirtavo::platform
