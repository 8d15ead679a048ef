// The console window closed during a command-line run: the system ends the process as soon as
// the console handler returns, so the handler may return only once the run has saved its
// outputs.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/execute_faults.hpp"
#include "report/run_record.hpp"
#include "platform/windows/console_event.hpp"
#include "support/system_fakes.hpp"
#include "support/temporary_folder.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the run for a moment once its test has ended, before the report is printed and saved,
// so that outputs saved in the handler's lifetime cannot be a matter of luck.
class SlowToSave final : public RunListener {
 public:
  void run_started(const RunRecord&) override {}
  void test_started(std::size_t, const zirtavo::Test&) override {}
  void sample_taken(std::size_t, Kind, const Sample&, bool) override {}
  void test_ended(std::size_t, const TestOutcome&) override { std::this_thread::sleep_for(500ms); }
  void run_ended(const RunRecord&, int, std::optional<StopCause>) override {}
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConsoleClose, TheHandlerReturnsOnlyOnceTheRunHasSavedItsOutputs) {
  const fs::path folder = testing::make_temporary_folder(testing::test_platform::scratch_base(), "zirtavo-close-");
  const Output output{folder / "report.json", folder / "report.csv", false, std::nullopt, std::nullopt};
  const std::vector<zirtavo::Test> tests = {{Kind::cpu, 30, 1, {}, {}, {}}};
  Host host;
  host.os = "Example OS";
  host.available_threads = 2;
  testing::FakeSnapshot snapshot;
  SlowToSave listener;
  const RunRequest request{tests, output, host, 1700000000, false, RunCommand::run, &listener};
  std::atomic<bool> working{false};
  ExecuteFaults faults;
  faults.before_workload = [&working](WorkControl&) { working.store(true); };

  std::ostringstream out;
  std::ostringstream err;
  std::optional<Result<int>> status;
  std::thread run([&] { status = run_with_faults(request, snapshot, nullptr, out, err, faults); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!working.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(working.load()) << "the test never started";

  // The system calls the handler on a thread of its own when the window is closed, and ends the
  // process once it returns: what the folder holds at that moment is what the user keeps.
  BOOL answer = FALSE;
  std::vector<std::string> at_return;
  std::string json_at_return;
  std::chrono::steady_clock::duration held{};
  std::thread console([&] {
    const auto closed = std::chrono::steady_clock::now();
    answer = platform::windows::handle_console_event(CTRL_CLOSE_EVENT, 60s);
    held = std::chrono::steady_clock::now() - closed;
    at_return = names_in(folder);
    json_at_return = file_text(folder / "report.json");
  });
  console.join();
  run.join();

  EXPECT_EQ(answer, TRUE);
  EXPECT_EQ(at_return, (std::vector<std::string>{"report.csv", "report.json"}));
  EXPECT_NE(json_at_return.find("\"status\": \"cancelled\""), std::string::npos) << json_at_return;
  // Released by the run's end, long before the allowance.
  EXPECT_LT(held, 30s);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(status->has_value()) << status->error();
  EXPECT_EQ(**status, 130);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace zirtavo
