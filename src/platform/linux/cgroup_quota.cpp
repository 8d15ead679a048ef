// The CPU quota of the process's control groups (cgroup v2 "cpu.max", cgroup v1
// "cpu.cfs_quota_us" over "cpu.cfs_period_us"), which containers use to limit how much
// processor time a process gets whatever its affinity mask says.

#include <algorithm>

#include "platform/linux/host_readers.hpp"
#include "platform/linux/mountinfo.hpp"
#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {

namespace {

using namespace linux_files;

bool has_element(std::string_view list, std::string_view wanted) {
  while (!list.empty()) {
    const auto end = list.find(',');
    if (list.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

std::optional<std::size_t> whole_processors(std::uint64_t quota, std::uint64_t period) {
  if (period == 0) return std::nullopt;
  return std::max<std::uint64_t>(1, quota / period);
}

// "max 100000" (no limit) or "150000 100000".
std::optional<std::size_t> read_cpu_max(const std::filesystem::path& directory) {
  const auto line = read_line(directory / "cpu.max");
  if (!line) return std::nullopt;
  const auto space = line->find(' ');
  if (space == std::string::npos) return std::nullopt;
  const auto quota = parse_unsigned(std::string_view(*line).substr(0, space));
  const auto period = parse_unsigned(std::string_view(*line).substr(space + 1));
  if (!quota || !period) return std::nullopt;
  return whole_processors(*quota, *period);
}

// A quota of -1 means no limit.
std::optional<std::size_t> read_cfs_quota(const std::filesystem::path& directory) {
  const auto quota_line = read_line(directory / "cpu.cfs_quota_us");
  const auto period_line = read_line(directory / "cpu.cfs_period_us");
  if (!quota_line || !period_line) return std::nullopt;
  const auto quota = parse_signed(*quota_line);
  const auto period = parse_unsigned(*period_line);
  if (!quota || !period || *quota < 0) return std::nullopt;
  return whole_processors(static_cast<std::uint64_t>(*quota), *period);
}

// The smallest limit on the way from the process's group up to the hierarchy's root, since
// every ancestor's quota applies too.
template <class ReadLimit>
std::optional<std::size_t> smallest_limit(const std::filesystem::path& root, const Mount& mount,
                                          std::string_view group, ReadLimit read_limit) {
  // The group path is relative to the hierarchy's root, which the mount may show only a part
  // of (inside a container, the container's own group is the mount's root).
  std::string_view relative = group;
  if (mount.root != "/") {
    if (relative.substr(0, mount.root.size()) != mount.root) return std::nullopt;
    relative.remove_prefix(mount.root.size());
  }
  auto directory = under(root, mount.mount_point);
  std::optional<std::size_t> smallest;
  const auto consider = [&] {
    if (const auto limit = read_limit(directory)) smallest = std::min(smallest.value_or(*limit), *limit);
  };
  consider();
  for (const auto& part : std::filesystem::path(std::string(relative)).relative_path()) {
    // A group outside the process's own namespace shows as "/../..": its files are not ours.
    if (part == "..") return std::nullopt;
    directory /= part;
    consider();
  }
  return smallest;
}

}  // namespace

std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& root) {
  const auto groups = read_file(root / "proc/self/cgroup");
  const auto table = read_file(root / "proc/self/mountinfo");
  if (!groups || !table) return std::nullopt;
  const auto mounts = parse_mountinfo(*table);

  std::optional<std::size_t> limit;
  const auto keep = [&](std::optional<std::size_t> found) {
    if (found) limit = std::min(limit.value_or(*found), *found);
  };
  for_each_line(*groups, [&](std::string_view line) {
    // "hierarchy-id:controllers:path"; cgroup v2 is "0::path".
    const auto first = line.find(':');
    const auto second = line.find(':', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return;
    const auto id = line.substr(0, first);
    const auto controllers = line.substr(first + 1, second - first - 1);
    const auto group = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      for (const auto& mount : mounts) {
        if (mount.type == "cgroup2") keep(smallest_limit(root, mount, group, read_cpu_max));
      }
    } else if (has_element(controllers, "cpu")) {
      for (const auto& mount : mounts) {
        if (mount.type == "cgroup" && has_element(mount.super_options, "cpu")) {
          keep(smallest_limit(root, mount, group, read_cfs_quota));
        }
      }
    }
  });
  return limit;
}

}  // namespace zirtavo::platform
