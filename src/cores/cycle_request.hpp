#pragma once
// The dashboard's request for a per-core cycle, read strictly: exactly the keys "seconds",
// "rounds", "threads" and "workload", each within its range.

#include <string_view>

#include "core/result.hpp"
#include "cores/core_cycle.hpp"

namespace zirtavo::cores {

inline constexpr std::uint64_t most_dashboard_seconds = 3600;
inline constexpr std::uint64_t most_dashboard_rounds = 100;

Result<CycleRequest> parse_cycle_request(std::string_view text);

}  // namespace zirtavo::cores
