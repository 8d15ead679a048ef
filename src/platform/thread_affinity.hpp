#pragma once
// Pins the calling thread to a set of logical processors, with a hard affinity
// the scheduler keeps: the thread runs on those processors only until it is
// pinned again or ends.

#include <cstdint>
#include <vector>

#include "core/result.hpp"

namespace zirtavo::platform {

// A processor group and the processors of it, one bit each (Windows'
// GROUP_AFFINITY).
struct GroupMask {
  std::uint16_t group = 0;
  std::uint64_t mask = 0;
  bool operator==(const GroupMask&) const = default;
};

// The groups of `processors`, numbered machine-wide as in cpu_topology.hpp, in
// group order.
std::vector<GroupMask> group_masks(const std::vector<std::uint32_t>& processors);

// Pins the calling thread to `processors` (machine-wide numbers, not empty).
// Windows gives a thread one group at a time: a set across groups is refused.
Result<void> pin_current_thread(const std::vector<std::uint32_t>& processors);

}  // namespace zirtavo::platform
