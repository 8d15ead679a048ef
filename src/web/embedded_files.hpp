#pragma once
// The files of assets/ as the build embedded them into the executable.

#include <span>
#include <string_view>

namespace zirtavo::web {

struct EmbeddedFile {
  std::string_view name;   // the file name under assets/
  std::string_view bytes;  // its exact contents
};

// Every embedded file, in the order the build lists them.
std::span<const EmbeddedFile> embedded_files();

}  // namespace zirtavo::web
