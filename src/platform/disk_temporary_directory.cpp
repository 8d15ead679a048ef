#include "platform/files.hpp"

#include <system_error>

namespace zirtavo::platform {

// The same choice on every platform; only what counts as a memory file system differs.
std::filesystem::path disk_temporary_directory(const std::filesystem::path& temporary,
                                               const std::filesystem::path& on_disk) {
  if (!on_memory_file_system(temporary)) return temporary;
  std::error_code error;
  if (!std::filesystem::is_directory(on_disk, error) || on_memory_file_system(on_disk)) return temporary;
  return on_disk;
}

}  // namespace zirtavo::platform
