#pragma once
// The test driver: one test from its checks to its result row (`execute`), and the
// command-line runner of a list of tests (`run`).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "report/output_file.hpp"
#include "report/host.hpp"
#include "report/run_record.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "core/worker_placement.hpp"
#include "hardware/error_records.hpp"
#include "platform/system.hpp"

namespace zirtavo {

// Called on the monitoring thread with every sample, kept or not, and whether the row keeps it
// (the journal writes it down, so that its report keeps exactly the run's samples). It must
// return quickly: no sample is taken while it runs.
using SampleObserver = std::function<void(const Sample& sample, bool kept)>;

// Called on the monitoring thread with the errors the hardware reported since the previous
// sample, as soon as a sample sees them; it must return quickly too.
using HardwareErrorObserver = std::function<void(const std::vector<hardware::HardwareEvent>&)>;

struct TemperatureGuard {
  float limit_c = 0;
  bool sensor_required = false;
};

// The test's own limit (a sensor is then required), else the built-in 90 °C guard of the
// power test (without a sensor it runs unprotected), else none.
std::optional<TemperatureGuard> temperature_guard(const Test& test);

// Runs one test beside a once-a-second monitor and says how it ended. Never fails: every
// problem is a status with its detail.
ResultRow execute(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                  const std::atomic<bool>& cancel, std::size_t available_threads, const SampleObserver& observer);

// The same, with the facts of the row that the report's JSON does not carry. A cancelled row's
// `stopped_by` is left to the caller, which knows who set the cancel flag.
TestOutcome execute_test(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                         const std::atomic<bool>& cancel, std::size_t available_threads,
                         const SampleObserver& observer);

// The same, with each worker thread pinned where `placement` says and the processors it ran on
// recorded there (the per-core cycle).
TestOutcome execute_placed(const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                           const std::atomic<bool>& cancel, std::size_t available_threads,
                           const SampleObserver& observer, std::shared_ptr<WorkerPlacement> placement);

struct RunRequest {
  const std::vector<Test>& tests;
  const Output& output;
  const Host& host;
  std::uint64_t started_at_unix_s = 0;
  // True for the automatic check, which goes on after a cancelled, temperature-limited or
  // unavailable test; false for `run` and `suite`, which stop there.
  bool continue_after_skip = false;
  RunCommand command = RunCommand::run;
  // Told of every step of the run when given (the journal).
  RunListener* listener = nullptr;
  // The machine's hardware identity, for the HTML report and the journal, when it was read.
  const hardware::Hardware* hardware = nullptr;
};

// Validates the tests, reserves the outputs, runs the tests in order, prints and saves the
// report. A report that cannot be printed still has its files saved before the printing's
// message ends the command. Returns the exit status (0, 1, or 128 + the signal that stopped
// the run: 130 for Ctrl-C), or the message that ends the command.
Result<int> run(const RunRequest& request, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                std::ostream& out, std::ostream& err);

}  // namespace zirtavo
