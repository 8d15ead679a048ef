#pragma once
// The memory budget: how much RAM a memory test may take, given what is available right now.

#include <cstdint>
#include <optional>

#include "core/result.hpp"

namespace zirtavo::workload {

// The size a memory test may use when none is asked for.
inline constexpr std::uint64_t default_memory_mib = 128;

// Half of the available memory in whole MiB, rounded down.
constexpr std::uint64_t memory_budget_mib(std::uint64_t available_bytes) { return available_bytes >> 21; }

// The buffer size in MiB for a memory test asking for `mib` (or the default) when
// `available_bytes` are available, or the budget message.
Result<std::uint64_t> memory_test_mib(std::optional<std::uint64_t> mib, std::uint64_t available_bytes);

}  // namespace zirtavo::workload
