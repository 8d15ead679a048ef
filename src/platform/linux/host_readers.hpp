#pragma once
// The readers behind the Linux host facts, one file each.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_facts.hpp"

namespace zirtavo::platform {

// The mounted volumes under `root`, each measured with `space` within `deadline` (local file
// systems started first, network and FUSE ones last); a volume not measured in time is left out
// of the disks and named among the unanswered.
Result<VolumeList> read_disks(const std::filesystem::path& root, const SpaceQuery& space,
                                     std::chrono::milliseconds deadline);

// The whole processors that the process's cgroups allow (their CPU quota divided by the
// period, rounded down, at least 1), or nothing when no quota applies.
std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& root);

// The names of the DRM cards under `root`, in card order, from the PCI id database.
std::vector<std::string> drm_display_devices(const std::filesystem::path& root);

// "<vendor> <device>" of the PCI device at `address` ("0000:03:00.0") under `root`, from the
// PCI id database; empty when the device or its ids are unknown.
std::string pci_device_name(const std::filesystem::path& root, const std::string& address);

}  // namespace zirtavo::platform
