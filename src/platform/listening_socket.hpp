#pragma once
// The address options of a listening socket, which differ in meaning between systems.

#include <cstdint>

#include "core/result.hpp"

namespace zirtavo::platform {

// Lets the socket (the system's native handle) be bound while old connections of an earlier
// run linger, without letting any other socket take its port: SO_REUSEADDR on Linux;
// SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR would let another program bind the same
// port and receive the connections. The error is the system's text.
Result<void> set_listening_address_options(std::uintptr_t native_socket);

}  // namespace zirtavo::platform
