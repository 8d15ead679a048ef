// The runner's verdict over its rows: a failed row gives exit status 1 and the report files
// still appear, passing rows give 0, and a list stops at an unavailable test only when it is
// not the automatic check. The runs play on a clock paced by their workers, so each row is
// real verified work without its real seconds.

#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/execute_faults.hpp"
#include "support/desktop_snapshot.hpp"
#include "support/file_text.hpp"
#include "support/played_clock.hpp"
#include "support/scratch_folder.hpp"

namespace zirtavo {
namespace {

using testing::file_text;
using testing::Scratch;

// The status values of a printed report, in order.
std::vector<std::string> statuses(const std::string& report) {
  static const std::regex status(R"re("status"\s*:\s*"([a-z_]+)")re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), status); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

struct Runner {
  testing::DesktopSnapshot snapshot;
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
    testing::WorkPacedClock clock;
    Result<int> status = run_with_faults(request, snapshot, nullptr, out, err, clock.seams(faults));
    return {std::move(status), out.str(), err.str()};
  }
};

TEST(RunnerVerdict, AFailedRowGivesExitStatusOneAndTheFilesStillAppear) {
  Scratch scratch("zirtavo-verdict-");
  const Output output{scratch.path / "report.json", scratch.path / "report.csv", false, std::nullopt, std::nullopt};
  ExecuteFaults faults;
  faults.faults.memory_after_write = [](std::span<std::uint64_t> words) { words[3] ^= 1; };
  // A failed row does not stop the list: the CPU test after it runs.
  Runner runner;
  const auto outcome =
      runner.run({{Kind::memory, 2, {}, 1, {}, {}}, {Kind::cpu, 1, 1, {}, {}, {}}}, output, false, faults);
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
  EXPECT_EQ(scratch.names(), (std::vector<std::string>{"report.csv", "report.json"}));
}

TEST(RunnerVerdict, PassingRowsGiveExitStatusZero) {
  Runner runner;
  const auto outcome = runner.run({{Kind::cpu, 1, 1, {}, {}, {}}}, Output{}, false);
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
  EXPECT_EQ(*outcome.status, 0);
  EXPECT_EQ(statuses(outcome.printed), std::vector<std::string>{"passed"});
}

TEST(RunnerVerdict, AnUnavailableTestStopsASuiteButNotTheAutomaticCheck) {
  // A storage test in a folder that does not exist is unavailable on every machine.
  const Scratch scratch("zirtavo-verdict-");
  const std::vector<zirtavo::Test> tests = {
      {Kind::cpu, 1, 1, {}, {}, {}},
      {Kind::storage, 1, {}, 1, scratch.path / "missing", {}},
      {Kind::cpu, 1, 1, {}, {}, {}},
  };
  Runner runner;
  const auto suite = runner.run(tests, Output{}, false);
  ASSERT_TRUE(suite.status.has_value()) << suite.status.error();
  EXPECT_EQ(*suite.status, 1);
  EXPECT_EQ(statuses(suite.printed), (std::vector<std::string>{"passed", "unavailable"}));
  // The unavailable row says why, in the system's words.
  EXPECT_TRUE(std::regex_search(suite.printed, std::regex(R"re("status": "unavailable",\s*"detail": "[^"]+")re")))
      << suite.printed;

  const auto check = runner.run(tests, Output{}, true);
  ASSERT_TRUE(check.status.has_value()) << check.status.error();
  EXPECT_EQ(*check.status, 1);
  EXPECT_EQ(statuses(check.printed), (std::vector<std::string>{"passed", "unavailable", "passed"}));
}

}  // namespace
}  // namespace zirtavo
