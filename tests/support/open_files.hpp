#pragma once
// The files a process holds open below a folder, read from its descriptors in /proc. POSIX
// with /proc only.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zirtavo::testing {

// What the open descriptors of `pid` ("self" for the test itself) name below `directory`,
// relative to it, in descriptor order: a file without a name shows as "#<inode> (deleted)". A
// descriptor that closes while it is read is passed over.
inline std::vector<std::string> open_files_under(const std::string& pid, const std::filesystem::path& directory) {
  std::vector<std::string> found;
  std::error_code failed;
  const std::string prefix = directory.string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", failed)) {
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
    if (!gone && target.starts_with(prefix)) found.push_back(target.substr(prefix.size()));
  }
  return found;
}

inline std::vector<std::string> open_files_under(pid_t pid, const std::filesystem::path& directory) {
  return open_files_under(std::to_string(pid), directory);
}

}  // namespace zirtavo::testing
