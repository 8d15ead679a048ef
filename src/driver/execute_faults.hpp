#pragma once
// Fault seams of the driver: the tests and the self-test hand `execute` and `run` the workload
// faults, the GPU adapter policy and a look at the run's WorkControl, to prove that every
// failure of a workload ends as a failed row. A run, a suite, a check and the dashboard's tests
// never use them, and nothing read from outside the program can set them; only the driver's
// own sources (the self-test among them) and the tests include this header.

#include <chrono>
#include <functional>
#include <memory>

#include "driver/driver.hpp"
#include "platform/hardware_errors.hpp"
#include "render_gpu/graphics.hpp"
#include "workload/faults.hpp"

namespace zirtavo {

struct ExecuteFaults {
  workload::Faults faults;
  AdapterPolicy adapters = AdapterPolicy::hardware_only;
  // Called on the worker thread with the run's WorkControl, after the start barrier and just
  // before the workload runs.
  std::function<void(WorkControl& control)> before_workload;
  // The clock of the monitoring loop and its pause between two polls, in place of the steady
  // clock and a real sleep, so that a test can play a long run in a moment.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration pause)> sleep;
  // The hardware-error sources watched during the test, in place of this machine's (a fixture
  // tree's counters).
  std::function<std::unique_ptr<platform::HardwareErrorSources>()> error_sources;
};

// `execute` with the seams in place.
ResultRow execute_with_faults(const Test& test, platform::SystemSnapshot& snapshot,
                              platform::ComponentList* components, const std::atomic<bool>& cancel,
                              std::size_t available_threads, const SampleObserver& observer,
                              const ExecuteFaults& faults);

TestOutcome execute_test_with_faults(const Test& test, platform::SystemSnapshot& snapshot,
                                     platform::ComponentList* components, const std::atomic<bool>& cancel,
                                     std::size_t available_threads, const SampleObserver& observer,
                                     const ExecuteFaults& faults, const HardwareErrorObserver& errors_observer = {});

// `execute_placed` with the seams in place.
TestOutcome execute_placed_with_faults(const Test& test, platform::SystemSnapshot& snapshot,
                                       platform::ComponentList* components, const std::atomic<bool>& cancel,
                                       std::size_t available_threads, const SampleObserver& observer,
                                       std::shared_ptr<WorkerPlacement> placement, const ExecuteFaults& faults,
                                       const HardwareErrorObserver& errors_observer = {});

// `run` with the same seams handed to every test it executes.
Result<int> run_with_faults(const RunRequest& request, platform::SystemSnapshot& snapshot,
                            platform::ComponentList* components, std::ostream& out, std::ostream& err,
                            const ExecuteFaults& faults);

}  // namespace zirtavo
