#pragma once
// The worker harness: one thread per worker, named "cpu-" + index, sharing one WorkControl;
// the first worker to fail stops the others.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/result.hpp"
#include "core/work_control.hpp"

namespace zirtavo::workload {

using WorkerFunction = std::function<Result<void>(std::uint64_t index, WorkControl& control)>;

// Runs `worker` on `threads` threads and returns after all of them ended: success, or the
// message of the last failing worker in index order.
Result<void> parallel(std::size_t threads, const WorkerFunction& worker, WorkControl& control);

}  // namespace zirtavo::workload
