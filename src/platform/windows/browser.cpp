#include "platform/browser.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

// ShellExecuteW hands the address to the user's default handler for its scheme; it is never
// run through a command interpreter. Values of 32 or less are the system's error codes.
Result<void> open_in_browser(const std::string& address) {
  const std::wstring wide_address = windows::wide(address);
  const auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", wide_address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return fail("Le système a refusé l’ouverture (" + windows::system_text(static_cast<DWORD>(result)) + ").");
}

}  // namespace zirtavo::platform
