#pragma once
// Who is at the other end of a TCP connection accepted on the loopback address. The dashboard
// serves its own user only: the launch link is visible to other local users (anyone may read
// a process's arguments on Linux), so a connection from another user's program is refused
// before a byte of it is read.

#include <cstdint>

namespace zirtavo::platform {

enum class ConnectionOwner {
  this_user,   // the client's socket belongs to a program of this program's user
  other_user,  // to another user's program, or it cannot be found among the machine's sockets
  unknown,     // the system offers no way to tell
};

// The owner of the client end of the connection accepted as `accepted` (the system's native
// handle). Linux asks the kernel's socket diagnostics for the client socket's user, falling back
// to the /proc/net tables; Windows finds the owning process in the TCP table and compares its
// user with this program's.
ConnectionOwner client_owner(std::uintptr_t accepted);

}  // namespace zirtavo::platform
