#pragma once
// Paths and the program's text, which is UTF-8. A path built from a narrow string, or shown
// through `path::string()`, goes through the system's code page on Windows and loses every
// character outside it; these conversions keep UTF-8 on every system (on Linux the bytes pass
// unchanged, valid UTF-8 or not).

#include <filesystem>
#include <string>
#include <string_view>

namespace zirtavo {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace zirtavo
