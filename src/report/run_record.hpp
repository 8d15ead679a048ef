#pragma once
// A run as the program's own documents see it: the report, plus what the report's JSON does not
// carry: the tests that were planned, the facts of each row (a failure's details, what each
// part of a combined test verified, who stopped the test, the temperatures seen) and, for a run
// read back from a journal that the machine did not finish, where it ended.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_facts.hpp"
#include "core/records.hpp"
#include "report/report.hpp"
#include "hardware/error_records.hpp"
#include "hardware/hardware.hpp"
#include "platform/hardware_errors.hpp"

namespace zirtavo {

// Who or what stopped a test before its time was up.
enum class StopCause : std::uint8_t {
  interrupt,          // Ctrl-C or a termination signal on the command line
  console_closed,     // the console window was closed, or the session logged off or shut down
  stop_button,        // the dashboard's stop button
  quit,               // the dashboard was quit
  temperature_limit,  // the CPU temperature reached the test's limit
  sensor_lost,        // the CPU temperature sensor that the limit needs stopped answering
};

std::string_view json_name(StopCause cause);

// What one part of a combined test verified, in its own unit.
struct PartWork {
  Kind kind = Kind::cpu;
  std::string_view work_unit;
  std::uint64_t verified = 0;

  bool operator==(const PartWork&) const = default;
};

// The facts of one result row that the report's JSON does not carry.
struct RowFacts {
  std::optional<FailureFacts> failure;
  // The parts of a combined test, in their order; empty for the other kinds.
  std::vector<PartWork> parts;
  std::optional<StopCause> stopped_by;
  // The highest CPU temperature of every sample taken during the test, kept in the row or not.
  std::optional<float> max_cpu_temperature_c;
  // Whether the test ran under a temperature limit (its own, or the power test's built-in one)
  // and whether a CPU temperature sensor was found when it started.
  bool temperature_guarded = false;
  bool temperature_sensor = false;
  // What the tested disk's own health said around a storage test: already bad or worn before
  // it, and the counters that moved during it, each a French sentence.
  std::vector<std::string> disk_findings;
  // The errors the hardware reported itself while the test ran, and the sources that were
  // watched or not (with why); the row's status does not change for them.
  std::vector<hardware::HardwareEvent> hardware_errors;
  std::vector<platform::ErrorSourceState> error_sources;

  bool operator==(const RowFacts&) const = default;
};

// One test run to its end: its result row and the facts beside it.
struct TestOutcome {
  ResultRow row;
  RowFacts facts;
};

// What ended a run abruptly, as far as the boot it was read in can tell.
enum class AbruptCause : std::uint8_t {
  unknown,            // read on another machine, or a boot identity is missing
  machine_restarted,  // the same machine, another boot
  program_stopped,    // the same boot: the program stopped and the machine went on
};

// The core a per-core cycle was loading, by its number and its logical processors.
struct CoreUnderLoad {
  std::size_t core = 0;
  std::vector<std::uint32_t> processors;
  bool operator==(const CoreUnderLoad&) const = default;
};

// The full-memory test's pass and phase under way, as its journal last told them.
struct MemoryStressAt {
  // The pass under way, from 1, and its phase by its JSON name ("inversion_up").
  std::uint64_t pass = 0;
  std::string phase;
  // The passes that had ended, and the wrong words counted by the last of them.
  std::uint64_t passes_done = 0;
  std::uint64_t error_count = 0;
  bool operator==(const MemoryStressAt&) const = default;
};

// Where a run that the machine did not survive ended, as its journal tells.
struct AbruptEnd {
  // The index in the planned list of the test that was running, if one was.
  std::optional<std::size_t> test_index;
  // The time of the journal's last complete line.
  std::uint64_t last_line_unix_ms = 0;
  // The core under load when the journal of a per-core cycle stopped, if one was.
  std::optional<CoreUnderLoad> core;
  // Where the full-memory test stood when its journal stopped, if it had begun a phase.
  std::optional<MemoryStressAt> memory_stress;
  AbruptCause cause = AbruptCause::unknown;
};

// The machine that ran a run (a digest of its id) and its boot, as the journal keeps them.
struct BootStamp {
  std::string machine;
  std::string boot;

  bool operator==(const BootStamp&) const = default;
};

enum class RunCommand : std::uint8_t { run, suite, check, dashboard_run, dashboard_check, cores, memory_stress };

std::string_view json_name(RunCommand command);

// The system clock in milliseconds since the Unix epoch (0 for a clock set before 1970).
std::uint64_t unix_time_ms();

struct RunRecord {
  Report report;
  RunCommand command = RunCommand::run;
  // Every test the run meant to execute, in order; the report's rows are the first of them.
  std::vector<Test> planned;
  // One per row of the report, in the same order.
  std::vector<RowFacts> facts;
  // When the run ended, in milliseconds since the Unix epoch; absent while it runs.
  std::optional<std::uint64_t> ended_at_unix_ms;
  std::optional<AbruptEnd> abrupt;
  // The machine's hardware identity, when it was read for this run.
  std::optional<hardware::Hardware> hardware;
  // The machine and boot that ran the run, when the system gave them.
  std::optional<BootStamp> boot;
};

// Told of each step of a run as it happens, on the thread that runs it (the journal listens
// here). Each call must return quickly: the run waits for it.
struct RunListener {
  virtual ~RunListener() = default;
  virtual void run_started(const RunRecord& record) = 0;
  virtual void test_started(std::size_t index, const Test& test) = 0;
  // Every sample the monitor takes, and whether the test's row keeps it.
  virtual void sample_taken(std::size_t index, Kind kind, const Sample& sample, bool kept) = 0;
  virtual void test_ended(std::size_t index, const TestOutcome& outcome) = 0;
  // The hardware reported an error while test `index` runs (told as soon as a sample sees it).
  virtual void hardware_error(std::size_t /*index*/, const hardware::HardwareEvent& /*event*/) {}
  // The run ended normally with this exit status, or was interrupted (`stopped_by` set).
  virtual void run_ended(const RunRecord& record, int exit_status, std::optional<StopCause> stopped_by) = 0;
};

// Tells two listeners, either of which may be absent, in their order.
class ListenerPair final : public RunListener {
 public:
  ListenerPair(RunListener* first, RunListener* second) : first_(first), second_(second) {}
  // This pair when both are given, else the one given, else none.
  RunListener* active() {
    if (first_ != nullptr && second_ != nullptr) return this;
    return first_ != nullptr ? first_ : second_;
  }
  void run_started(const RunRecord& record) override {
    first_->run_started(record);
    second_->run_started(record);
  }
  void test_started(std::size_t index, const Test& test) override {
    first_->test_started(index, test);
    second_->test_started(index, test);
  }
  void sample_taken(std::size_t index, Kind kind, const Sample& sample, bool kept) override {
    first_->sample_taken(index, kind, sample, kept);
    second_->sample_taken(index, kind, sample, kept);
  }
  void test_ended(std::size_t index, const TestOutcome& outcome) override {
    first_->test_ended(index, outcome);
    second_->test_ended(index, outcome);
  }
  void hardware_error(std::size_t index, const hardware::HardwareEvent& event) override {
    first_->hardware_error(index, event);
    second_->hardware_error(index, event);
  }
  void run_ended(const RunRecord& record, int exit_status, std::optional<StopCause> stopped_by) override {
    first_->run_ended(record, exit_status, stopped_by);
    second_->run_ended(record, exit_status, stopped_by);
  }

 private:
  RunListener* first_;
  RunListener* second_;
};

}  // namespace zirtavo
