// A workload that fails ends its row as failed, whatever else happened to the test before: a
// running fault, a fault found while the test was being stopped for a cancellation or for the
// temperature limit, a worker that threw. Then through the runner: a failed row gives exit
// status 1 and the report files still appear, and a list stops at an unavailable test only
// when it is not the automatic check.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/execute_faults.hpp"
#include "support/system_fakes.hpp"
#include "support/temporary_folder.hpp"
#include "workload/cpu.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedComponents;

struct FakeSnapshot : testing::FakeSnapshot {
  FakeSnapshot() {
    global = 25.0f;
    list.push_back(platform::Processor{"Example CPU", 25.0f, 3000});
    total = 8ull << 30;
    available = 4ull << 30;
  }
};

// A folder of its own, removed with everything in it.
struct Scratch {
  fs::path path = testing::make_temporary_folder(testing::test_platform::scratch_base(), "zirtavo-verdict-");
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!control->stopping()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the driver did not stop the workload within 60 s";
        return;
      }
      std::this_thread::yield();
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
    Scratch scratch;
    FakeSnapshot snapshot;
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
    const SampleObserver observer = [&](const Sample& sample) {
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
    FakeSnapshot snapshot;
    const bool hot = c.moment == Moment::after_limit;
    ScriptedComponents components([hot](int refresh) { return hot && refresh >= 1 ? 95.0f : 60.0f; });
    std::atomic<bool> cancel{false};
    zirtavo::Test test{Kind::linpack, 30, 1, {}, {}, {}};
    if (hot) test.max_temp_c = 80.0f;
    RunSeen seen;
    ExecuteFaults faults;
    faults.before_workload = [&seen](WorkControl& control) { seen.control = &control; };
    faults.faults.linpack_solution = [&seen](std::span<double>) { seen.wait_for_stop(); };
    const SampleObserver observer = [&](const Sample&) {
      if (c.moment == Moment::after_cancel) cancel.store(true);
    };
    const ResultRow row = execute_with_faults(test, snapshot, &components, cancel, 2, observer, faults);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.detail, c.detail);
  }
}

// The status values of a printed report, in order.
std::vector<std::string> statuses(const std::string& report) {
  static const std::regex status(R"re("status"\s*:\s*"([a-z_]+)")re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), status); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Runner {
  FakeSnapshot snapshot;
  Host host;
  Runner() {
    host.os = "Example OS";
    host.available_threads = 2;
  }
  struct Outcome {
    Result<int> status;
    std::string printed;
    std::string errors;
  };
  Outcome run(const std::vector<zirtavo::Test>& tests, const Output& output, bool continue_after_skip,
              const ExecuteFaults& faults = {}) {
    std::ostringstream out;
    std::ostringstream err;
    const RunRequest request{tests, output, host, 1700000000, continue_after_skip};
    Result<int> status = run_with_faults(request, snapshot, nullptr, out, err, faults);
    return {std::move(status), out.str(), err.str()};
  }
};

TEST(RunnerVerdict, AFailedRowGivesExitStatusOneAndTheFilesStillAppear) {
  Scratch scratch;
  const Output output{scratch.path / "report.json", scratch.path / "report.csv", false, std::nullopt, std::nullopt};
  ExecuteFaults faults;
  faults.faults.memory_after_write = [](std::span<std::uint64_t> words) { words[3] ^= 1; };
  // A failed row does not stop the list: the CPU test after it runs.
  Runner runner;
  const auto outcome = runner.run({{Kind::memory, 2, {}, 1, {}, {}}, {Kind::cpu, 1, 1, {}, {}, {}}}, output, false,
                                  faults);
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
  EXPECT_EQ(*outcome.status, 1);
  EXPECT_EQ(statuses(outcome.printed), (std::vector<std::string>{"failed", "passed"}));
  EXPECT_NE(outcome.printed.find("\"RAM mismatch at buffer byte 24\""), std::string::npos) << outcome.printed;

  const std::string json = file_text(scratch.path / "report.json");
  EXPECT_EQ(statuses(json), (std::vector<std::string>{"failed", "passed"}));
  EXPECT_NE(json.find("\"RAM mismatch at buffer byte 24\""), std::string::npos) << json;
  const std::string csv = file_text(scratch.path / "report.csv");
  EXPECT_EQ(csv.rfind("test_index,kind,elapsed_ms,cpu_percent,available_memory_bytes,cpu_temperature_c,verified_work,"
                      "work_unit\n",
                      0),
            0u)
      << csv;
  EXPECT_NE(csv.find("\n1,cpu,"), std::string::npos) << csv;
  // Only the two reports are left in the folder: no temporary file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch.path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"report.csv", "report.json"}));
}

TEST(RunnerVerdict, PassingRowsGiveExitStatusZero) {
  Runner runner;
  const auto outcome = runner.run({{Kind::cpu, 1, 1, {}, {}, {}}}, Output{}, false);
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
  EXPECT_EQ(*outcome.status, 0);
  EXPECT_EQ(statuses(outcome.printed), std::vector<std::string>{"passed"});
}

TEST(RunnerVerdict, AnUnavailableTestStopsASuiteButNotTheAutomaticCheck) {
  if (Graphics::prepare(1).has_value()) GTEST_SKIP() << "this machine has a hardware GPU: the VRAM test would run";
  const std::vector<zirtavo::Test> tests = {
      {Kind::cpu, 1, 1, {}, {}, {}},
      {Kind::vram, 1, {}, 1, {}, {}},
      {Kind::cpu, 1, 1, {}, {}, {}},
  };
  Runner runner;
  const auto suite = runner.run(tests, Output{}, false);
  ASSERT_TRUE(suite.status.has_value()) << suite.status.error();
  EXPECT_EQ(*suite.status, 1);
  EXPECT_EQ(statuses(suite.printed), (std::vector<std::string>{"passed", "unavailable"}));
  EXPECT_NE(suite.printed.find("Aucun GPU mat\u00e9riel accessible avec Metal, Direct3D 12 ou Vulkan."),
            std::string::npos);

  const auto check = runner.run(tests, Output{}, true);
  ASSERT_TRUE(check.status.has_value()) << check.status.error();
  EXPECT_EQ(*check.status, 1);
  EXPECT_EQ(statuses(check.printed), (std::vector<std::string>{"passed", "unavailable", "passed"}));
}

}  // namespace
}  // namespace zirtavo
