#pragma once
// The whole content of a file, byte for byte.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zirtavo::testing {

// Empty when the file cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zirtavo::testing
