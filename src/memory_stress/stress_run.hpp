#pragma once
// The full-memory test as a command: its request and checks, the size it takes
// from the available memory, its run through the driver's checks and monitor,
// and what it saw.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "core/result.hpp"
#include "driver/driver.hpp"
#include "report/output_file.hpp"
#include "report/run_record.hpp"
#include "workload/memory_stress.hpp"

namespace zirtavo::memory_stress {

inline constexpr std::uint64_t default_seconds = 900;
inline constexpr std::uint32_t default_percent = 90;
inline constexpr std::uint32_t lowest_percent = 10;
inline constexpr std::uint32_t highest_percent = 95;
inline constexpr std::uint64_t most_passes = 1000000;
// A run by passes ends at the longest test duration if its passes have not.
inline constexpr std::uint64_t longest_seconds = 86400;

struct Request {
  // One of the two: a duration (900 s when neither is given) or a number of
  // passes.
  std::optional<std::uint64_t> seconds;
  std::optional<std::uint64_t> passes;
  // The share of the available memory to test.
  std::uint32_t percent = default_percent;
  // Absent: every available thread.
  std::optional<std::size_t> threads;
  std::optional<float> max_temp_c;

  bool operator==(const Request&) const = default;
};

// The message of the first rule the request breaks.
Result<void> validate(const Request& request, std::size_t available_threads);

// The bytes the test takes: `percent` of the available memory, and never so
// much that less than twice the floor would be left to the system and the other
// programs.
std::uint64_t planned_bytes(std::uint32_t percent, std::uint64_t available_bytes, std::uint64_t total_bytes);

// What one run saw, beside its result row.
struct StressOutcome {
  Request request;
  TestOutcome test;
  std::size_t threads = 0;
  std::uint64_t installed_bytes = 0;
  std::uint64_t available_bytes_at_start = 0;
  std::uint64_t planned_bytes = 0;
  // Filled when the memory was reserved.
  bool prepared = false;
  std::uint64_t slice_bytes = 0;
  bool locked = false;
  std::optional<std::string> lock_refusal;
  bool huge_pages_advised = false;
  workload::MemoryStressRecord record;
  // The module of each recorded error, in their order: the firmware's name for it, or
  // "module inconnu" where the tables do not map its physical address.
  std::vector<std::string> modules;
};

// The driver's record of the test: its duration (the longest for a run by passes) and limit, and
// the memory test's kind for its work unit.
Test driver_test(const Request& request);

// Runs the test once: the driver's checks and monitor around the workload.
// Never fails: every problem is the row's status and detail. `progress` is told of each phase
// and pass from the workload's own threads.
StressOutcome execute(const Request& request, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                      const std::atomic<bool>& cancel, std::size_t available_threads, const SampleObserver& observer,
                      const workload::MemoryStressProgress& progress = {});

// The command: checks the request and the outputs, runs the test with Ctrl-C
// routed to it, prints its document and saves the files asked for. The exit
// status (0 passed, 1 not passed, 130 interrupted) or the message that ends the
// command.
// `hardware`, when given, goes to the printable report and the journal.
Result<int> run_command(const Request& request, const Output& output, const Host& host, std::uint64_t started_at_unix_s,
                        const hardware::Hardware* hardware, platform::SystemSnapshot& snapshot,
                        platform::ComponentList* components, std::ostream& out, std::ostream& err);

}  // namespace zirtavo::memory_stress
