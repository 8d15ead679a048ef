/*
 * Sets two Windows options on a socket that already exists, and turns a failed call into the
 * system's error text.
 */
#include "platform/listening_socket.hpp"

#include <winsock2.h>
#include <windows.h>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

Result<void> set_listening_address_options(std::uintptr_t native_socket) {
  const BOOL enabled = TRUE;
  // Must be set before the socket is bound; it keeps other sockets from binding the same address,
  // even with SO_REUSEADDR.
  if (::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&enabled), sizeof enabled) != 0) {
    return fail(windows::system_text(static_cast<DWORD>(WSAGetLastError())));
  }
  return {};
}

Result<void> keep_from_child_processes(std::uintptr_t native_socket) {
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(native_socket), HANDLE_FLAG_INHERIT, 0)) {
    return fail(windows::system_text(::GetLastError()));
  }
  return {};
}

}  // namespace zirtavo::platform
