#pragma once
// The combined harness: several workloads at once, each on a thread of its own, sharing the
// run's stop flag. The run counts 1 when every part completed a full verification pass of its
// own and none failed.

#include <vector>

#include "core/result.hpp"
#include "core/work_control.hpp"

namespace zirtavo {
class Workload;
}

namespace zirtavo::workload {

// Runs `parts` side by side until `stop` or the first failure; the first failing part stops
// the others. Returns the message of the last failing part in order, or success.
Result<void> mixed(std::vector<Workload> parts, WorkControl& control);

}  // namespace zirtavo::workload
