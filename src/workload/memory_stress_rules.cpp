// The full-memory test's rules that its documents and the dashboard use without running it: the
// phases' names and the floor of available memory below which the test gives memory back.

#include <algorithm>

#include "workload/memory_stress.hpp"
#include "workload/pattern.hpp"

namespace zirtavo::workload {

std::string_view json_name(StressPhase phase) {
  switch (phase) {
    case StressPhase::address: return "address";
    case StressPhase::address_complement: return "address_complement";
    case StressPhase::walking_ones: return "walking_ones";
    case StressPhase::walking_zeros: return "walking_zeros";
    case StressPhase::random: return "random";
    case StressPhase::inversion_up: return "inversion_up";
    case StressPhase::inversion_down: return "inversion_down";
    case StressPhase::block_copy: return "block_copy";
  }
  return "address";
}

std::uint64_t memory_floor_bytes(std::uint64_t total_memory_bytes) {
  constexpr std::uint64_t least = 256 * bytes_per_mib;
  return std::max(total_memory_bytes / 100 * 3, least);
}

}  // namespace zirtavo::workload
