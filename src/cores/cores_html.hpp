#pragma once
// The per-core cycle's section of the printable report: what the core numbers mean, the cores
// that failed first, the table of cores by round, and a bar chart of each core's verified rate
// against the median core of its kind.

#include <string>

#include "cores/core_cycle.hpp"

namespace zirtavo::cores {

// One whole `<section>` element, every outside text escaped.
std::string cores_section(const CycleRequest& request, const platform::CpuTopology& topology,
                          const CycleResult& result);

}  // namespace zirtavo::cores
