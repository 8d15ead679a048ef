#pragma once
// The mount table of the process, as /proc/self/mountinfo gives it.

#include <string>
#include <string_view>
#include <vector>

namespace zirtavo::platform::linux_files {

struct Mount {
  std::string device;       // "major:minor"
  std::string root;         // the directory of the file system mounted here ("/" for all of it)
  std::string mount_point;  // octal escapes (\040 for a space) decoded
  std::string type;         // "ext4", "fuse.sshfs", ...
  std::string source;       // "/dev/nvme0n1p2", "server:/export", ...
  std::string super_options;
};

// The mounts in the table's order (the order in which they were made); malformed lines are
// left out.
std::vector<Mount> parse_mountinfo(std::string_view text);

}  // namespace zirtavo::platform::linux_files
