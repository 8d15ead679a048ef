/*
 * Settles the size of a memory test, refusing a request outside the budget instead of trimming it.
 */
#include "workload/budget.hpp"

#include <algorithm>
#include <string>

namespace zirtavo::workload {

Result<std::uint64_t> memory_test_mib(std::optional<std::uint64_t> mib, std::uint64_t available_bytes) {
  const std::uint64_t budget = memory_budget_mib(available_bytes);
  // Only the default is capped: with 100 MiB available the budget is 50, so the default 128
  // becomes 50. Below 2 MiB the budget is 0 and every size fails.
  const std::uint64_t wanted = mib.value_or(std::min(budget, default_memory_mib));
  if (wanted < 1 || wanted > budget) {
    return fail("RAM demand exceeds the current budget (" + std::to_string(budget) + " MiB)");
  }
  return wanted;
}

}  // namespace zirtavo::workload
