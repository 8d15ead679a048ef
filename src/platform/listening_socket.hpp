#pragma once
// The options of the server's sockets that differ in meaning between systems.

#include <cstdint>

#include "core/result.hpp"

namespace zirtavo::platform {

// Lets the socket (the system's native handle) be bound while old connections of an earlier
// run linger, without letting any other socket take its port: SO_REUSEADDR on Linux;
// SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR would let another program bind the same
// port and receive the connections. The error is the system's text.
Result<void> set_listening_address_options(std::uintptr_t native_socket);

// Keeps the socket (the system's native handle) out of every program this one starts:
// close-on-exec on Linux, not inheritable on Windows. A socket a child held would outlive
// this program (a listening port would stay taken after quit). The error is the system's text.
Result<void> keep_from_child_processes(std::uintptr_t native_socket);

}  // namespace zirtavo::platform
