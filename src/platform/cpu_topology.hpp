#pragma once
// The processor's layout as the system describes it: physical packages, cores
// with their logical processors, the groups of processors that share a
// last-level cache, the kind of each core on hybrid processors, and which
// logical processors this process may run on.
//
// Logical processors carry the system's own numbers, numbered across the whole
// machine. On Windows a processor group holds at most 64 of them: processor `n`
// is number `n % 64` of group `n / 64`, as `current_logical_processor` counts
// them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zirtavo::platform {

enum class CoreKind : std::uint8_t {
  uniform,      // every core of the machine is of one kind
  performance,  // the larger cores of a hybrid processor
  efficient,    // the smaller cores of a hybrid processor
};

struct TopologyCore {
  std::uint32_t package = 0;
  // The system's own id of the core within its package; often not contiguous.
  std::uint32_t core_id = 0;
  // Ascending; every logical processor of the core, usable or not.
  std::vector<std::uint32_t> processors;
  CoreKind kind = CoreKind::uniform;
  // Index into CpuTopology::cache_groups.
  std::size_t cache_group = 0;
};

// A logical processor this process may not run on, and why, in French for the
// reports.
struct ExcludedProcessor {
  std::uint32_t processor = 0;
  std::string reason;
};

struct CpuTopology {
  // Ordered by their first logical processor.
  std::vector<TopologyCore> cores;
  // The logical processors behind each last-level cache, ascending, ordered by
  // their first one.
  std::vector<std::vector<std::uint32_t>> cache_groups;
  std::size_t packages = 0;
  // The logical processors this process may run on, ascending.
  std::vector<std::uint32_t> usable;
  // The others, ascending.
  std::vector<ExcludedProcessor> excluded;
  // The system gave no core layout (some virtual machines): each logical
  // processor was taken as a core of its own.
  bool one_core_per_processor = false;
};

// Reads the layout once. Linux: /sys/devices/system/cpu under `root` and the
// process's allowed processors from /proc/self/status; Windows:
// GetLogicalProcessorInformationEx and the process's affinity (`root` is unused
// there).
Result<CpuTopology> read_cpu_topology(const std::filesystem::path& root = "/");

// "0-3,8,10-11" into its numbers, ascending; nothing for a malformed list.
Result<std::vector<std::uint32_t>> parse_processor_list(std::string_view text);

}  // namespace zirtavo::platform
