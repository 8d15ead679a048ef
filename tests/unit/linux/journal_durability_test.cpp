// The journal's durability through the Linux file layer's call table: how often it reaches the
// device, a full disk in the middle of a run, and the last line of a run stopped by Ctrl-C.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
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

std::atomic<int> data_flushes{0};
std::atomic<int> writes_left{0};

int counted_fdatasync(int fd) {
  ++data_flushes;
  return ::fdatasync(fd);
}

ssize_t write_until_full(int fd, const void* buffer, size_t count, off_t offset) {
  if (writes_left.fetch_sub(1) > 0) return ::pwrite(fd, buffer, count, offset);
  errno = ENOSPC;
  return -1;
}

using testing::Scratch;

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

}  // namespace
}  // namespace zirtavo
