#include "platform/browser.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <utility>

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

// The address itself: another user cannot read this process's command line, or the opener's,
// without administrator rights, and the handler of a page file may be an editor rather than
// the browser. Nothing is written, so nothing is removed.
Result<BrowserHandoff> BrowserHandoff::prepare(const std::string& address) {
  return BrowserHandoff(address, std::filesystem::path{});
}

BrowserHandoff::BrowserHandoff(std::string argument, std::filesystem::path folder)
    : argument_(std::move(argument)), folder_(std::move(folder)) {}

BrowserHandoff::BrowserHandoff(BrowserHandoff&& other) noexcept
    : argument_(std::move(other.argument_)), folder_(std::exchange(other.folder_, {})) {}

BrowserHandoff& BrowserHandoff::operator=(BrowserHandoff&& other) noexcept {
  argument_ = std::move(other.argument_);
  folder_ = std::exchange(other.folder_, {});
  return *this;
}

BrowserHandoff::~BrowserHandoff() { remove(); }

void BrowserHandoff::remove() noexcept { folder_.clear(); }

// ShellExecuteW hands the address to the user's default handler for its scheme; it is never
// run through a command interpreter. The program's own sockets are not inheritable, so the
// browser it starts holds none of them.
Result<void> open_in_browser(const std::string& argument) {
  const std::wstring wide_address = windows::wide(argument);
  const auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", wide_address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return fail("Le système a refusé l’ouverture (" + windows::system_text(error_of_shell_result(result)) + ").");
}

}  // namespace zirtavo::platform
