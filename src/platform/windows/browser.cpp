#include "platform/browser.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

// ShellExecuteW's failures are values of 32 or less: most are the system's error codes, but
// a few are its own codes that stand for another error (31, "no association", would read as
// a device failure).
DWORD error_of_shell_result(std::intptr_t result) {
  switch (result) {
    case 0: return ERROR_OUTOFMEMORY;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return static_cast<DWORD>(result);
  }
}

}  // namespace

// ShellExecuteW hands the address to the user's default handler for its scheme; it is never
// run through a command interpreter. The program's own sockets are not inheritable, so the
// browser it starts holds none of them.
Result<void> open_in_browser(const std::string& address) {
  const std::wstring wide_address = windows::wide(address);
  const auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", wide_address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return fail("Le système a refusé l’ouverture (" + windows::system_text(error_of_shell_result(result)) + ").");
}

}  // namespace zirtavo::platform
