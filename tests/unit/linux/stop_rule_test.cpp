// Which outcomes end a list of tests: `run` and `suite` stop at a cancelled, temperature-limited
// or unavailable test, the automatic check goes on after any of them but a cancellation; a
// failed or short test never stops either. Every case is made through the driver's seams, so it
// runs the same on any machine, with or without a sensor or a GPU; each ends within moments, the
// short one on a played clock.

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.hpp"
#include "driver/execute_faults.hpp"
#include "support/played_clock.hpp"
#include "support/system_fakes.hpp"
#include "support/wait_until.hpp"

namespace zirtavo {
namespace {

using testing::FakeSnapshot;
using testing::ScriptedComponents;

struct StopCase {
  const char* name;
  // The test that ends with `status`. A storage test in a missing folder follows it, which
  // ends at once as unavailable when the list goes on.
  zirtavo::Test first;
  float sensor;  // the processor sensor's reading (NaN: no sensor)
  std::function<void(ExecuteFaults&, std::atomic<WorkControl*>&)> install;
  const char* status;
  bool stops_run;
  bool stops_check;
};

std::vector<StopCase> stop_cases() {
  const auto nothing = [](ExecuteFaults&, std::atomic<WorkControl*>&) {};
  const auto flip_a_bit = [](ExecuteFaults& faults, std::atomic<WorkControl*>&) {
    faults.faults.memory_after_write = [](std::span<std::uint64_t> words) { words[7] ^= 4; };
  };
  // The memory worker is held in its first write until the driver stops it, so the test's
  // time, played rather than waited for, ends before a verified pass.
  const auto hold_memory = [](ExecuteFaults& faults, std::atomic<WorkControl*>& control) {
    const auto clock = std::make_shared<testing::PlayedClock>();
    faults.now = [clock] { return clock->at; };
    faults.sleep = [clock](std::chrono::steady_clock::duration pause) { clock->at += pause; };
    faults.before_workload = [&control](WorkControl& running) { control.store(&running); };
    faults.faults.memory_after_write = [&control](std::span<std::uint64_t>) {
      testing::wait_until([&control] { return control.load()->stopping(); }, std::chrono::seconds(60),
                          std::chrono::microseconds(100));
    };
  };
  // Ctrl-C arrives while the first test runs.
  const auto interrupt = [](ExecuteFaults& faults, std::atomic<WorkControl*>&) {
    faults.before_workload = [](WorkControl&) { std::raise(SIGINT); };
  };
  const zirtavo::Test memory{Kind::memory, 1, {}, 1, {}, {}};
  const zirtavo::Test limited_cpu{Kind::cpu, 1, 1, {}, {}, 80.0f};
  const float none = testing::nan_reading;
  return {
      {"temperature limit", limited_cpu, 95.0f, nothing, "temperature_limit", true, false},
      {"unavailable (no sensor for the limit)", limited_cpu, none, nothing, "unavailable", true, false},
      {"cancelled", memory, none, interrupt, "cancelled", true, true},
      {"failed", memory, none, flip_a_bit, "failed", false, false},
      {"insufficient work", memory, none, hold_memory, "insufficient_work", false, false},
  };
}

// The statuses of the printed report's rows, in order.
std::vector<std::string> row_statuses(const std::string& printed) {
  std::vector<std::string> found;
  const std::string key = "\"status\": \"";
  for (auto at = printed.find(key); at != std::string::npos; at = printed.find(key, at + 1)) {
    const auto begin = at + key.size();
    found.push_back(printed.substr(begin, printed.find('"', begin) - begin));
  }
  return found;
}

TEST(StopRule, EachOutcomeStopsTheListOrNotAsItsModeSays) {
  for (const StopCase& c : stop_cases()) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (check ? " in a check" : " in a run"));
      FakeSnapshot snapshot;
      snapshot.available = 1ull << 30;
      ScriptedComponents components([reading = c.sensor](int) { return reading; });
      Host host;
      host.available_threads = 2;
      const std::vector<zirtavo::Test> tests = {
          c.first, zirtavo::Test{Kind::storage, 1, {}, 1, std::filesystem::path("/nonexistent/zirtavo-stop-rule"), {}}};
      std::atomic<WorkControl*> control{nullptr};
      ExecuteFaults faults;
      c.install(faults, control);

      std::ostringstream out, err;
      const RunRequest request{tests, Output{}, host, 1700000000, check, check ? RunCommand::check : RunCommand::run};
      const auto status = run_with_faults(request, snapshot, &components, out, err, faults);
      ASSERT_TRUE(status.has_value()) << status.error();

      const bool stops = check ? c.stops_check : c.stops_run;
      const auto statuses = row_statuses(out.str());
      ASSERT_EQ(statuses.size(), stops ? 1u : 2u) << out.str();
      EXPECT_EQ(statuses[0], c.status);
      if (!stops) {
        EXPECT_EQ(statuses[1], "unavailable") << out.str();
      }
      EXPECT_EQ(*status, std::string(c.status) == "cancelled" ? 130 : 1);
    }
  }
}

}  // namespace
}  // namespace zirtavo
