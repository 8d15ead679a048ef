// The check of folder paths that come from the dashboard's browser.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.hpp"
#include "paths/browser_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zirtavo;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto checked = validate_browser_path(path);
  if (!checked) {
    fuzz::require(checked.error() == "Chemin vide." ||
                  checked.error() == "Utilise un chemin de dossier Windows local, sans nom de p\u00e9riph\u00e9rique.");
    return 0;
  }
  // An accepted path is never empty, and two leading separators are only ever the
  // extended-length form of a drive, never a device namespace or a share.
  fuzz::require(!path.empty());
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    fuzz::require(path.starts_with("\\\\?\\") && path.size() >= 6 && path[5] == ':');
  }
  return 0;
}
