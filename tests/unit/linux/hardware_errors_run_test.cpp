// A test run takes the hardware-error watch in its sampling: counters of a fixture tree raised
// while the workload runs, and lines written into the machine's kernel log, end in the row's
// facts (and in the journal's form of them) while the row's status stays the workload's.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/json_reader.hpp"
#include "core/json_text.hpp"
#include "driver/driver.hpp"
#include "driver/execute_faults.hpp"
#include "report/row_facts_json.hpp"
#include "support/fixture_tree.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(ZIRTAVO_FIXTURES) / "hardware-errors";

TestOutcome run_cpu_test(ExecuteFaults& faults) {
  testing::FakeSnapshot snapshot;
  snapshot.available = 1ull << 30;
  testing::ScriptedComponents components([](int) { return 50.0f; });
  const std::atomic<bool> cancel{false};
  const zirtavo::Test test{Kind::cpu, 2, 1, {}, {}, {}};
  return execute_test_with_faults(test, snapshot, &components, cancel, 2, nullptr, faults);
}

TEST(HardwareErrorsInARun, ACounterRaisedDuringTheTestIsInItsFactsAndTheRowStaysPassed) {
  testing::FixtureTree tree(fixtures);
  ExecuteFaults faults;
  faults.error_sources = [&tree] { return platform::open_hardware_error_sources(tree.root()); };
  faults.before_workload = [&tree](WorkControl&) {
    tree.write("sys/devices/system/edac/mc/mc0/ce_count", "6\n");
    tree.write("sys/devices/system/edac/mc/mc0/dimm0/dimm_ce_count", "6\n");
  };
  const auto outcome = run_cpu_test(faults);
  EXPECT_EQ(outcome.row.status, Status::passed) << outcome.row.detail.value_or("");
  ASSERT_EQ(outcome.facts.hardware_errors.size(), 1u);
  const auto& event = outcome.facts.hardware_errors[0];
  EXPECT_EQ(event.source, "edac");
  EXPECT_EQ(event.severity, hardware::ErrorSeverity::corrected);
  EXPECT_EQ(event.component.memory_module, "CPU_SrcID#0_MC#0_Chan#0_DIMM#0");
  ASSERT_EQ(outcome.facts.error_sources.size(), 3u);
  EXPECT_FALSE(outcome.facts.error_sources[0].watched);  // no /dev/kmsg in the tree
  EXPECT_TRUE(outcome.facts.error_sources[1].watched);

  // The facts' JSON form carries them and reads back the same.
  const auto text = json::dump(to_json(outcome.facts), json::Layout::compact);
  const auto document = json::parse(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  const auto read = read_row_facts(*document);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, outcome.facts);
}

}  // namespace
}  // namespace zirtavo
