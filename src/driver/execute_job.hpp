#pragma once
// Work of the program's own beyond the seven test kinds (the full-memory test),
// run by the same checks and the same monitor as every test: the temperature
// guard, the samples and their observer, the stop rules and the row's final
// status. The test record carries the duration, the temperature limit and,
// through its kind, the work unit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/result.hpp"
#include "core/work_control.hpp"
#include "driver/driver.hpp"

namespace zirtavo {

// Prepared work: what runs on the worker thread, the count of one full
// verification pass, and the size it really uses.
struct PreparedJob {
  std::function<Result<void>(WorkControl& control)> run;
  std::uint64_t minimum = 1;
  std::optional<std::uint64_t> actual_mib;
};

// Prepares the work with the available memory measured just before, or says why
// it cannot (the row is then unavailable with that reason).
using JobPreparer = std::function<Result<PreparedJob>(std::uint64_t available_memory)>;

TestOutcome execute_job(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                        const std::atomic<bool>& cancel, std::size_t available_threads, const SampleObserver& observer,
                        const JobPreparer& prepare);

}  // namespace zirtavo
