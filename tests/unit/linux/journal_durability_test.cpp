// The journal's durability through the Linux file layer's call table: how often it reaches the
// device, a full disk at the start or in the middle of a run, a journal that loses its name while
// the run goes on, and the last line of a run stopped by Ctrl-C.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "driver/driver.hpp"
#include "driver/execute_faults.hpp"
#include "journal/journal_writer.hpp"
#include "platform/linux/file_calls.hpp"
#include "support/linux/forced_file_calls.hpp"
#include "support/played_clock.hpp"
#include "support/scratch_folder.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using ForcedCalls = testing::ForcedFileCalls;

// Shared by the tests and the replacement calls below, which have no other way to reach a test's
// state. A test sets its counter before it installs the call.
std::atomic<int> data_flushes{0};
std::atomic<int> writes_left{0};

// Counts the attempt, then does the real flush, so the journal behaves as usual.
int counted_fdatasync(int fd) {
  ++data_flushes;
  return ::fdatasync(fd);
}

// fetch_sub returns the value before the subtraction: starting at 3, the calls see 3, 2 and 1 and
// succeed, and the fourth sees 0 and fails. The counter keeps falling, so the disk stays full. A
// failing call writes no bytes at all.
ssize_t write_until_full(int fd, const void* buffer, size_t count, off_t offset) {
  if (writes_left.fetch_sub(1) > 0) return ::pwrite(fd, buffer, count, offset);
  errno = ENOSPC;
  return -1;
}

using testing::Scratch;

// A line cut short makes parse throw, so reading the journal also checks that every line is whole
// JSON.
std::vector<nlohmann::json> journal_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

Sample plain_sample(std::uint64_t elapsed_ms) {
  Sample sample;
  sample.elapsed_ms = elapsed_ms;
  return sample;
}

// Every line is forced to the device before the call that writes it returns, samples in a
// burst included: nothing waits for a later flush.
TEST(JournalDurability, EveryLineIsFlushedBeforeItsCallReturns) {
  Scratch scratch("zirtavo-journal-sync-");
  ForcedCalls forced;
  data_flushes = 0;
  platform::file_calls().fdatasync = counted_fdatasync;
  std::ostringstream err;
  auto writer = JournalWriter::create(scratch.path / "j.jsonl", err, JournalClocks{[] { return std::uint64_t{5}; }});
  ASSERT_TRUE(writer.has_value()) << writer.error();
  RunRecord record;
  record.planned = {zirtavo::Test{Kind::cpu, 30, 1, {}, {}, {}}};
  (*writer)->run_started(record);
  EXPECT_EQ(data_flushes, 1);
  (*writer)->test_started(0, record.planned[0]);
  EXPECT_EQ(data_flushes, 2);
  for (int n = 0; n < 20; ++n) {
    (*writer)->sample_taken(0, Kind::cpu, plain_sample(300 + 100 * n), n % 10 == 0);
    EXPECT_EQ(data_flushes, 3 + n);
  }
  TestOutcome outcome;
  outcome.row.configuration = record.planned[0];
  outcome.row.work_unit = work_unit(Kind::cpu);
  (*writer)->test_ended(0, outcome);
  EXPECT_EQ(data_flushes, 23);
  (*writer)->run_ended(record, 0, std::nullopt);
  EXPECT_EQ(data_flushes, 24);
  EXPECT_EQ(journal_lines(scratch.path / "j.jsonl").size(), 24u);
  EXPECT_EQ(err.str(), "");
}

// What a run does, in order: each sample the monitor takes (seen by a listener of the run,
// which is told before the journal), each journal line written, each flush of the journal.
std::mutex events_lock;
std::vector<std::string> events;

void record_event(std::string event) {
  const std::lock_guard<std::mutex> held(events_lock);
  events.push_back(std::move(event));
}

ssize_t recorded_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const std::string_view bytes(static_cast<const char*>(buffer), count);
  const std::string_view opening = "{\"type\":\"";
  if (bytes.starts_with(opening)) {
    const auto type = bytes.substr(opening.size(), bytes.find('"', opening.size()) - opening.size());
    record_event("write " + std::string(type));
  }
  return ::pwrite(fd, buffer, count, offset);
}

int recorded_fdatasync(int fd) {
  record_event("flush");
  return ::fdatasync(fd);
}

struct SampleEvents final : RunListener {
  void run_started(const RunRecord&) override {}
  void test_started(std::size_t, const Test&) override {}
  void sample_taken(std::size_t index, Kind, const Sample &, bool) override {
    record_event("sample of test " + std::to_string(index));
  }
  void test_ended(std::size_t, const TestOutcome&) override {}
  void run_ended(const RunRecord &, int, std::optional<StopCause>) override {}
};

// In a real run of two tests, every journal line, the first sample of each test included, is
// written and flushed once before the next sample is taken, and before the next line.
TEST(JournalDurability, EverySampleLineIsDurableBeforeTheNextSampleIsTaken) {
  Scratch scratch("zirtavo-journal-sync-");
  ForcedCalls forced;
  {
    const std::lock_guard<std::mutex> held(events_lock);
    events.clear();
  }
  platform::file_calls().pwrite = recorded_pwrite;
  platform::file_calls().fdatasync = recorded_fdatasync;
  testing::FakeSnapshot snapshot;
  Host host;
  host.available_threads = 2;
  const std::vector<zirtavo::Test> tests = {{Kind::cpu, 3, 1, {}, {}, {}}, {Kind::cpu, 2, 1, {}, {}, {}}};
  Output output;
  output.journal = scratch.path / "j.jsonl";
  SampleEvents listener;
  RunRequest request{tests, output, host, 1, false, RunCommand::suite};
  request.listener = &listener;
  testing::WorkPacedClock clock;
  std::ostringstream out, err;
  auto status = run_with_faults(request, snapshot, nullptr, out, err, clock.seams());
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 0) << out.str();
  EXPECT_EQ(err.str(), "");

  std::vector<std::string> expected = {"write journal", "flush"};
  std::vector<std::size_t> samples_per_test(tests.size(), 0);
  for (const nlohmann::json& line : journal_lines(*output.journal)) {
    const std::string type = line.at("type");
    if (type == "sample") {
      const std::size_t index = line.at("test_index");
      ++samples_per_test.at(index);
      expected.push_back("sample of test " + std::to_string(index));
    } else if (type == "journal") {
      continue;
    }
    expected.push_back("write " + type);
    expected.push_back("flush");
  }
  // Three and two seconds played: samples at 0.3 s, 1.3 s, 2.3 s (and 3.3 s, should the end of
  // the time be seen after it), then 0.3 s and 1.3 s.
  EXPECT_GE(samples_per_test[0], 3u);
  EXPECT_GE(samples_per_test[1], 2u);
  const std::lock_guard<std::mutex> held(events_lock);
  EXPECT_EQ(events, expected);
}

TEST(JournalDurability, AFullDiskEndsTheJournalWithOneMessageAndTheRunGoesOn) {
  Scratch scratch("zirtavo-journal-sync-");
  ForcedCalls forced;
  writes_left = 3;
  platform::file_calls().pwrite = write_until_full;
  testing::FakeSnapshot snapshot;
  Host host;
  host.available_threads = 2;
  const std::vector<zirtavo::Test> tests = {{Kind::cpu, 2, 1, {}, {}, {}}};
  Output output;
  output.journal = scratch.path / "j.jsonl";
  std::ostringstream out, err;
  auto status = run(RunRequest{tests, output, host, 1, false, RunCommand::run}, snapshot, nullptr, out, err);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(out.str().find("\"status\": \"passed\""), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "zirtavo-check: The journal " + output.journal->string() +
                           " stops here: No space left on device; the run goes on\n");
  // The three lines written before the disk filled stay whole.
  const auto lines = journal_lines(*output.journal);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].at("type"), "journal");
  EXPECT_EQ(lines[1].at("type"), "test_started");
  EXPECT_EQ(lines[2].at("type"), "sample");
}

TEST(JournalDurability, CtrlCEndsTheJournalWithAnInterruptedLastLine) {
  Scratch scratch("zirtavo-journal-sync-");
  testing::FakeSnapshot snapshot;
  Host host;
  host.available_threads = 2;
  const std::vector<zirtavo::Test> tests = {{Kind::cpu, 30, 1, {}, {}, {}}, {Kind::cpu, 30, 1, {}, {}, {}}};
  Output output;
  output.journal = scratch.path / "j.jsonl";
  ExecuteFaults faults;
  faults.before_workload = [](WorkControl&) { ::raise(SIGINT); };
  std::ostringstream out, err;
  auto status = run_with_faults(RunRequest{tests, output, host, 1, false, RunCommand::suite}, snapshot, nullptr, out,
                                err, faults);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 130);
  const auto lines = journal_lines(*output.journal);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 2].at("type"), "test_ended");
  EXPECT_EQ(lines[lines.size() - 2].at("row").at("status"), "cancelled");
  EXPECT_EQ(lines[lines.size() - 2].at("facts").at("stopped_by"), "interrupt");
  EXPECT_EQ(lines.back().at("type"), "run_ended");
  EXPECT_EQ(lines.back().at("exit_status"), 130);
  EXPECT_EQ(lines.back().at("stopped_by"), "interrupt");
}

ssize_t always_full(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}

// Calls `action` when the run's `at_sample`-th sample is taken (a listener of the run is told
// before the journal), and keeps what the run had said on standard error when its first test
// started.
struct RunWatch final : RunListener {
  const std::ostringstream& err;
  std::size_t at_sample = 0;
  std::function<void()> action;
  std::size_t samples = 0;
  std::string said_before_the_first_test;

  explicit RunWatch(const std::ostringstream& err_) : err(err_) {}
  void run_started(const RunRecord&) override {}
  void test_started(std::size_t index, const Test&) override {
    if (index == 0) said_before_the_first_test = err.str();
  }
  void sample_taken(std::size_t, Kind, const Sample&, bool) override {
    if (++samples == at_sample && action) action();
  }
  void test_ended(std::size_t, const TestOutcome&) override {}
  void run_ended(const RunRecord&, int, std::optional<StopCause>) override {}
};

// A header that cannot be written (a full disk when the run starts) is said before the first
// test, and the file, which would later read as a run that stopped abruptly, is gone.
TEST(JournalDurability, AHeaderThatCannotBeWrittenIsSaidAtOnceAndTheFileRemoved) {
  Scratch scratch("zirtavo-journal-sync-");
  ForcedCalls forced;
  platform::file_calls().pwrite = always_full;
  testing::FakeSnapshot snapshot;
  Host host;
  host.available_threads = 2;
  const std::vector<zirtavo::Test> tests = {{Kind::cpu, 1, 1, {}, {}, {}}};
  Output output;
  output.journal = scratch.path / "j.jsonl";
  std::ostringstream out, err;
  RunWatch watch(err);
  RunRequest request{tests, output, host, 1, false, RunCommand::run};
  request.listener = &watch;
  testing::WorkPacedClock clock;
  auto status = run_with_faults(request, snapshot, nullptr, out, err, clock.seams());
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 0);
  const std::string message = "zirtavo-check: The journal " + output.journal->string() +
                              " could not be started: No space left on device; the run goes on\n";
  EXPECT_EQ(watch.said_before_the_first_test, message);
  EXPECT_EQ(err.str(), message);
  EXPECT_FALSE(fs::exists(*output.journal));
  EXPECT_TRUE(fs::is_empty(scratch.path));
}

// The journal's folder removed during the run, or its name taken by another file: noticed at the
// next line's flush, said once, and the run goes on to its own end.
TEST(JournalDurability, AJournalThatLostItsNameStopsWithOneMessageAndTheRunGoesOn) {
  const struct {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& journal)> change;
    std::string reason;
  } cases[] = {
      {"folder removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); },
       "the file or its folder was removed"},
      {"file removed", [](const fs::path&, const fs::path& journal) { fs::remove(journal); },
       "the file or its folder was removed"},
      {"name taken by another file",
       [](const fs::path& folder, const fs::path& journal) {
         fs::rename(journal, folder / "moved.jsonl");
         std::ofstream(journal) << "other";
       },
       "its name now belongs to another file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch("zirtavo-journal-sync-");
    const fs::path folder = scratch.path / "journals";
    fs::create_directory(folder);
    testing::FakeSnapshot snapshot;
    Host host;
    host.available_threads = 2;
    const std::vector<zirtavo::Test> tests = {{Kind::cpu, 4, 1, {}, {}, {}}, {Kind::cpu, 2, 1, {}, {}, {}}};
    Output output;
    output.journal = folder / "j.jsonl";
    output.json = scratch.path / "report.json";
    std::ostringstream out, err;
    RunWatch watch(err);
    watch.at_sample = 2;
    watch.action = [&] { c.change(folder, *output.journal); };
    RunRequest request{tests, output, host, 1, false, RunCommand::suite};
    request.listener = &watch;
    testing::WorkPacedClock clock;
    auto status = run_with_faults(request, snapshot, nullptr, out, err, clock.seams());
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(err.str(), "zirtavo-check: The journal " + output.journal->string() + " stops here: " + c.reason +
                             "; the run goes on\n");
    // Both tests ran to their end and the report was saved.
    const auto report = nlohmann::json::parse(std::ifstream(*output.json));
    ASSERT_EQ(report.at("results").size(), 2u);
    EXPECT_EQ(report.at("results")[1].at("status"), "passed");
    EXPECT_GE(watch.samples, 5u);
  }
}

}  // namespace
}  // namespace zirtavo
