#pragma once
// The per-core cycle's section of the printable report: what the core numbers mean, the cores
// that failed first, the table of cores by round, and a bar chart of each core's verified rate
// against the median core of its kind.

#include <string>

#include "cores/core_cycle.hpp"
#include "report/run_record.hpp"

namespace zirtavo::cores {

// One whole `<section>` element, every outside text escaped.
std::string cores_section(const CycleRequest& request, const platform::CpuTopology& topology,
                          const CycleResult& result);

// The whole printable page of a cycle: `record` (command, start, host) gets every test that ran
// on a core as a row, and the page the cores' own section.
std::string cores_page(const CycleRequest& request, const platform::CpuTopology& topology, const CycleResult& result,
                       RunRecord record);

}  // namespace zirtavo::cores
