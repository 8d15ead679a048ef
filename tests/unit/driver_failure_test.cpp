// A workload that fails ends its row as failed, whatever else happened to the test before: a
// running fault, a fault found while the test was being stopped for a cancellation or for the
// temperature limit, a worker that threw. The runner's verdict over such rows is
// runner_verdict_test.cpp's.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/execute_faults.hpp"
#include "support/desktop_snapshot.hpp"
#include "support/scratch_folder.hpp"
#include "support/wait_until.hpp"
#include "workload/cpu.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using testing::DesktopSnapshot;
using testing::Scratch;
using testing::ScriptedComponents;

// When the fault strikes: at once while the test runs; only once the cancel flag was raised and
// the driver asked the workload to stop; only once a sample over the temperature limit made
// the driver stop it.
enum class Moment { running, after_cancel, after_limit };

const char* moment_name(Moment moment) {
  switch (moment) {
    case Moment::running:
      return "running";
    case Moment::after_cancel:
      return "after a cancellation";
    case Moment::after_limit:
      return "after the temperature limit";
  }
  return "?";
}

// The run's WorkControl as the worker thread sees it, for hooks that wait for the stop.
struct RunSeen {
  WorkControl* control = nullptr;
  // Waits for the driver's stop; a driver that never stops fails the test instead of hanging it.
  void wait_for_stop() const {
    if (!testing::wait_until([this] { return control->stopping(); }, std::chrono::seconds(60),
                             std::chrono::microseconds(100))) {
      ADD_FAILURE() << "the driver did not stop the workload within 60 s";
    }
  }
};

struct FaultCase {
  const char* name;
  Kind kind;
  std::optional<std::uint64_t> mib;
  Moment moment;
  // Puts the fault in place; hooks may wait on `seen` for the driver's stop.
  std::function<void(ExecuteFaults& faults, RunSeen& seen)> install;
  std::string detail;
};

std::vector<FaultCase> fault_cases() {
  const auto flip_word_10 = [](ExecuteFaults& faults, RunSeen&) {
    faults.faults.memory_after_write = [](std::span<std::uint64_t> words) { words[10] ^= 0x100; };
  };
  const auto throw_once_stopped = [](ExecuteFaults& faults, RunSeen& seen) {
    faults.faults.memory_after_write = [&seen](std::span<std::uint64_t>) {
      seen.wait_for_stop();
      throw std::runtime_error("memory worker broke");
    };
  };
  const auto bad_solution_once_stopped = [](ExecuteFaults& faults, RunSeen& seen) {
    faults.faults.linpack_solution = [&seen](std::span<double> solution) {
      seen.wait_for_stop();
      solution[0] += 1.0;
    };
  };
  const auto device_error_once_stopped = [](ExecuteFaults& faults, RunSeen& seen) {
    GpuTestHooks hooks;
    hooks.device_error_during_run = "vkQueueSubmit failed: VK_ERROR_DEVICE_LOST";
    hooks.on_readback = [&seen](std::uint64_t, std::span<const std::byte>) { seen.wait_for_stop(); };
    faults.faults.gpu = std::move(hooks);
  };
  const std::string panicked = "Workload thread panicked";
  const std::string residual = "Le r\u00e9sidu num\u00e9rique LINPACK d\u00e9passe la tol\u00e9rance.";
  const std::string device_lost = "vkQueueSubmit failed: VK_ERROR_DEVICE_LOST";
  return {
      {"wrong inverse addend", Kind::cpu, std::nullopt, Moment::running,
       [](ExecuteFaults& faults, RunSeen&) { faults.faults.cpu_inverse_addend = workload::cpu_inverse_addend + 1; },
       "CPU verification failed in worker 0"},
      {"wrong float undo", Kind::cpu, std::nullopt, Moment::running,
       [](ExecuteFaults& faults, RunSeen&) { faults.faults.cpu_float_undo = 0.5; },
       "CPU verification failed in worker 0"},
      {"worker thread throws", Kind::cpu, std::nullopt, Moment::running,
       [](ExecuteFaults& faults, RunSeen&) {
         faults.before_workload = [](WorkControl&) { throw std::runtime_error("no thread for the workload"); };
       },
       panicked},
      {"flipped bit", Kind::memory, 1, Moment::running, flip_word_10, "RAM mismatch at buffer byte 80"},
      {"memory worker throws", Kind::memory, 1, Moment::running,
       [](ExecuteFaults& faults, RunSeen&) {
         faults.faults.memory_after_write = [](std::span<std::uint64_t>) { throw std::runtime_error("broke"); };
       },
       panicked},
      {"memory worker throws", Kind::memory, 1, Moment::after_cancel, throw_once_stopped, panicked},
      {"memory worker throws", Kind::memory, 1, Moment::after_limit, throw_once_stopped, panicked},
      {"flipped bit in the memory part", Kind::cpu_ram, 1, Moment::running, flip_word_10,
       "RAM mismatch at buffer byte 80"},
      {"file cut short", Kind::storage, 2, Moment::running,
       [](ExecuteFaults& faults, RunSeen&) {
         faults.faults.storage_before_read = [](const fs::path& file, std::uint64_t) {
           fs::resize_file(file, 1048576 + 100);
         };
       },
       "Storage test: failed to fill whole buffer"},
      {"wrong solution", Kind::linpack, std::nullopt, Moment::running,
       [](ExecuteFaults& faults, RunSeen&) {
         faults.faults.linpack_solution = [](std::span<double> solution) { solution[0] += 1.0; };
       },
       residual},
      {"wrong solution", Kind::linpack, std::nullopt, Moment::after_cancel, bad_solution_once_stopped, residual},
      {"wrong solution", Kind::linpack, std::nullopt, Moment::after_limit, bad_solution_once_stopped, residual},
      {"skipped last word", Kind::vram, 1, Moment::running,
       [](ExecuteFaults& faults, RunSeen&) {
         GpuTestHooks hooks;
         hooks.skip_last_word_from_round = 1;
         faults.faults.gpu = std::move(hooks);
       },
       "Erreur de m\u00e9moire graphique \u00e0 l\u2019octet 1048572."},
      {"device lost", Kind::vram, 1, Moment::after_cancel, device_error_once_stopped, device_lost},
      {"device lost", Kind::vram, 1, Moment::after_limit, device_error_once_stopped, device_lost},
      {"frame without draw", Kind::power, std::nullopt, Moment::running,
       [](ExecuteFaults& faults, RunSeen&) {
         GpuTestHooks hooks;
         hooks.skip_draw_in_round = 0;
         faults.faults.gpu = std::move(hooks);
       },
       "Marqueur de trame 3D incorrect au pixel 1, 0."},
  };
}

TEST(DriverVerdict, AWorkloadFailureIsFailedWhateverHappenedBefore) {
  for (const FaultCase& c : fault_cases()) {
    SCOPED_TRACE(std::string(json_name(c.kind)) + ", " + c.name + ", " + moment_name(c.moment));
    Scratch scratch("zirtavo-verdict-");
    DesktopSnapshot snapshot;
    // Read once before the start, then at every sample: hot from the first sample on when the
    // moment is the temperature limit.
    const bool hot = c.moment == Moment::after_limit;
    ScriptedComponents components([hot](int refresh) { return hot && refresh >= 1 ? 95.0f : 60.0f; });
    std::atomic<bool> cancel{false};

    zirtavo::Test test{c.kind, 30, {}, c.mib, {}, {}};
    if (uses_threads(c.kind)) test.threads = 1;
    if (c.kind == Kind::storage) test.directory = scratch.path;
    if (hot) test.max_temp_c = 80.0f;

    RunSeen seen;
    ExecuteFaults faults;
    faults.adapters = AdapterPolicy::admit_cpu_for_tests;
    faults.before_workload = [&seen](WorkControl& control) { seen.control = &control; };
    c.install(faults, seen);
    std::vector<Sample> observed;
    const SampleObserver observer = [&](const Sample& sample, bool) {
      observed.push_back(sample);
      if (c.moment == Moment::after_cancel) cancel.store(true);
    };

    const ResultRow row = execute_with_faults(test, snapshot, &components, cancel, 2, observer, faults);
    EXPECT_EQ(row.status, Status::failed) << row.detail.value_or("");
    EXPECT_EQ(row.detail, c.detail);
    // The failure ends the test long before its 30 s.
    EXPECT_LT(row.elapsed_ms, 20000u);
    if (c.moment != Moment::running) {
      // The stop really came from the cancellation or from the hot sample.
      ASSERT_FALSE(observed.empty());
      EXPECT_EQ(observed.front().cpu_temperature_c, hot ? std::optional<float>(95.0f) : std::optional<float>(60.0f));
      EXPECT_EQ(cancel.load(), c.moment == Moment::after_cancel);
    }
    if (c.kind == Kind::storage) {
      EXPECT_TRUE(fs::is_empty(scratch.path));
    }
  }
}

TEST(DriverVerdict, WithoutTheFaultTheSameMomentsGiveTheirOwnStatus) {
  // The same runs with the stop-waiting hooks but nothing broken: the row keeps the status of
  // the moment, so the failures above are the workload's alone.
  struct Case {
    Moment moment;
    Status status;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {Moment::after_cancel, Status::cancelled, std::nullopt},
      {Moment::after_limit, Status::temperature_limit, "CPU temperature reached 95.0 \u00B0C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(moment_name(c.moment));
    DesktopSnapshot snapshot;
    const bool hot = c.moment == Moment::after_limit;
    ScriptedComponents components([hot](int refresh) { return hot && refresh >= 1 ? 95.0f : 60.0f; });
    std::atomic<bool> cancel{false};
    zirtavo::Test test{Kind::linpack, 30, 1, {}, {}, {}};
    if (hot) test.max_temp_c = 80.0f;
    RunSeen seen;
    ExecuteFaults faults;
    faults.before_workload = [&seen](WorkControl& control) { seen.control = &control; };
    faults.faults.linpack_solution = [&seen](std::span<double>) { seen.wait_for_stop(); };
    const SampleObserver observer = [&](const Sample&, bool) {
      if (c.moment == Moment::after_cancel) cancel.store(true);
    };
    const ResultRow row = execute_with_faults(test, snapshot, &components, cancel, 2, observer, faults);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.detail, c.detail);
  }
}

}  // namespace
}  // namespace zirtavo
