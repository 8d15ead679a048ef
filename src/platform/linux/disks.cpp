// The mounted volumes: every file system that lives on a block device or across the network,
// once each, measured with statvfs.

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "core/detached_call.hpp"
#include "platform/host_facts.hpp"
#include "platform/linux/host_readers.hpp"
#include "platform/linux/mountinfo.hpp"
#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {

namespace {

using namespace linux_files;

// File systems that hold real data although the kernel lists them as needing no device:
// network shares, shares from a virtual machine's host, and ZFS datasets.
bool is_networked_or_pooled(std::string_view type) {
  static constexpr std::string_view types[] = {
      "nfs",  "nfs4",     "cifs",       "smb3",           "smbfs",  "ceph", "afs", "9p",
      "virtiofs", "drvfs", "fuse.sshfs", "fuse.glusterfs", "lustre", "zfs",
  };
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// File systems whose queries go to another machine or to a user-space daemon: they are the
// ones that may never answer, so they are asked last.
bool may_hang(std::string_view type) {
  return (is_networked_or_pooled(type) && type != "zfs") || type == "fuse" || type.substr(0, 5) == "fuse.";
}

// Read-only images that packaging systems mount by the dozen (one per snap package); they are
// not volumes a user stores anything on.
bool is_package_image(std::string_view type) { return type == "squashfs" || type == "erofs"; }

// The file systems that the kernel says need a block device (lines of /proc/filesystems
// without "nodev").
std::optional<std::set<std::string>> block_file_systems(const std::filesystem::path& root) {
  const auto text = read_file(root / "proc/filesystems");
  if (!text) return std::nullopt;
  std::set<std::string> types;
  for_each_line(*text, [&](std::string_view line) {
    if (line.substr(0, 5) == "nodev") return;
    const auto type = trim(line);
    if (!type.empty()) types.insert(std::string(type));
  });
  return types;
}

}  // namespace

Result<Space> volume_space(const std::filesystem::path& path) {
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) {
    return fail(path.string() + ": " + std::system_category().message(errno));
  }
  return Space{static_cast<std::uint64_t>(figures.f_blocks) * figures.f_frsize,
               static_cast<std::uint64_t>(figures.f_bfree) * figures.f_frsize};
}

Result<VolumeList> read_disks(const std::filesystem::path& root, const SpaceQuery& space,
                                     std::chrono::milliseconds deadline) {
  const auto path = root / "proc/self/mountinfo";
  const auto text = read_file(path);
  if (!text) return fail(path.string() + ": " + std::system_category().message(text.error()));
  const auto mounts = parse_mountinfo(*text);
  const auto block_types = block_file_systems(root);

  const auto is_volume = [&](const Mount& mount) {
    if (is_package_image(mount.type)) return false;
    if (is_networked_or_pooled(mount.type)) return true;
    // Without the kernel's list, a device path as the source is the sign of a disk.
    if (!block_types) return mount.source.rfind("/dev/", 0) == 0;
    return block_types->count(mount.type) != 0;
  };
  // A later mount on the same mount point hides the earlier one.
  const auto is_hidden = [&](std::size_t index) {
    for (std::size_t later = index + 1; later < mounts.size(); ++later) {
      if (mounts[later].mount_point == mounts[index].mount_point) return true;
    }
    return false;
  };

  // One entry per file system (its device number): the first mount of the whole file system,
  // or the first mount of a part of it when it is only mounted in parts (bind mounts, btrfs
  // subvolumes).
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (!is_volume(mounts[i]) || is_hidden(i)) continue;
    const auto same = std::find_if(chosen.begin(), chosen.end(),
                                   [&](std::size_t c) { return mounts[c].device == mounts[i].device; });
    if (same == chosen.end()) {
      chosen.push_back(i);
    } else if (mounts[*same].root != "/" && mounts[i].root == "/") {
      *same = i;
    }
  }
  // Every volume is measured at once, within one deadline; the ones that may never answer are
  // started last. A volume that cannot be measured in time (a share whose server is gone, a
  // mount point the process may not enter) has no figures to show.
  std::stable_partition(chosen.begin(), chosen.end(), [&](std::size_t i) { return !may_hang(mounts[i].type); });
  std::vector<std::function<Result<Space>()>> queries;
  for (const std::size_t i : chosen) {
    queries.push_back([space, path = under(root, mounts[i].mount_point)] { return space(path); });
  }
  const auto measured = call_all_within(std::move(queries), deadline);

  std::vector<std::pair<std::size_t, Space>> figures;
  std::vector<std::size_t> unanswered;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    if (measured[k] && *measured[k]) {
      figures.emplace_back(chosen[k], **measured[k]);
    } else if (!measured[k] || is_not_answering(measured[k]->error())) {
      unanswered.push_back(chosen[k]);
    }
  }
  std::sort(figures.begin(), figures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(unanswered.begin(), unanswered.end());
  VolumeList list;
  for (const auto& [i, space] : figures) {
    list.disks.push_back(Disk{mounts[i].mount_point, mounts[i].type, space.total_bytes, space.free_bytes});
  }
  for (const std::size_t i : unanswered) list.unanswered.push_back(mounts[i].mount_point);
  return list;
}

}  // namespace zirtavo::platform
