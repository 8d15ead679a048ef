#pragma once
// Facts about the machine that do not change while the program runs (or that the host
// inventory takes once): the operating system, names, processor topology, mounted volumes,
// the parallelism the process may use and the display devices.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zirtavo::platform {

// One mounted volume. The texts are the system's bytes, not necessarily valid UTF-8.
struct Disk {
  std::string mount_point;
  std::string file_system;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // all free space, not only what a quota leaves the caller
};

// The mounted volumes, and the mount points of those whose query did not answer: still under
// way at the deadline, or not asked again because an earlier query of theirs has not returned.
// A volume whose query failed (a folder the process may not enter) answered, and is in neither.
struct VolumeList {
  std::vector<Disk> disks;
  std::vector<std::string> unanswered;
};

class HostFacts {
 public:
  virtual ~HostFacts() = default;
  // The operating system's long version text.
  virtual Result<std::string> os_version() const = 0;
  virtual Result<std::string> host_name() const = 0;
  // The processor architecture of the running machine, as the system names it.
  virtual std::string machine_architecture() const = 0;
  virtual Result<std::uint64_t> physical_cores() const = 0;
  // A freshly built list of the mounted volumes, each file system once. Every volume is
  // measured on a thread of its own, all at once; a volume whose query has not answered within
  // the facts' volume deadline is left out like one whose query fails, and its thread is
  // abandoned, so a share whose server is gone never holds the list up for longer.
  virtual Result<std::vector<Disk>> disks() const = 0;
  // The same list, with the volumes that did not answer named. (Facts that cannot tell give
  // their disks and name none.)
  virtual Result<VolumeList> volumes() const {
    auto listed = disks();
    if (!listed) return fail(listed.error());
    return VolumeList{std::move(*listed), {}};
  }
  // How many threads the process can run at once; never 0.
  virtual Result<std::size_t> available_parallelism() const = 0;
  // The names of the display devices in enumeration order, as the system describes them.
  // Names may be empty or repeated; the adapter list decides what to keep.
  virtual std::vector<std::string> display_devices() const = 0;
};

// Size and free space of the volume holding a path.
struct Space {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
};
using SpaceQuery = std::function<Result<Space>(const std::filesystem::path& path)>;

// The system's own query of a volume's size and free space.
Result<Space> volume_space(const std::filesystem::path& path);

// `space`, with at most one query of each path under way at any time, however many lists of
// volumes are taken: while an earlier query of a path has not returned (a share whose server is
// gone keeps it in the kernel for ever), the path is not asked again and fails at once, as a
// volume that does not answer. Each stuck volume therefore costs one thread, once. Copies of the
// returned query share the record of queries under way.
SpaceQuery one_query_at_a_time(SpaceQuery space);

// The failure of a volume whose earlier query has not returned.
inline constexpr std::string_view volume_not_answering = "the volume has not answered an earlier query";
// Whether a query's failure is that one.
inline bool is_not_answering(std::string_view failure) { return failure.ends_with(volume_not_answering); }

// How long the query of one volume may take before the volume is left out of the list.
inline constexpr std::chrono::milliseconds volume_deadline{2000};

// The facts of the machine whose system files live under `root` ("/" for this machine).
// `space` measures each mounted volume, given its path under `root`, within `deadline`.
std::unique_ptr<HostFacts> open_host_facts(const std::filesystem::path& root = "/",
                                           SpaceQuery space = volume_space,
                                           std::chrono::milliseconds deadline = volume_deadline);

// The processor architecture this program was built for.
constexpr std::string_view build_architecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#else
  return "unknown";
#endif
}

// The operating system's family name, which stands for the version text when the system
// cannot give one.
constexpr std::string_view os_family() {
#if defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

}  // namespace zirtavo::platform
