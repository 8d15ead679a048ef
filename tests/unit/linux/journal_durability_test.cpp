// The journal's durability through the Linux file layer's call table: how often it reaches the
// device, a full disk in the middle of a run, and the last line of a run stopped by Ctrl-C.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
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

TEST(JournalDurability, FlushedAtEachBoundaryAndAtMostOncePerSampleAndSecond) {
  Scratch scratch("zirtavo-journal-sync-");
  ForcedCalls forced;
  data_flushes = 0;
  platform::file_calls().fdatasync = counted_fdatasync;
  Clock::time_point now{};
  std::ostringstream err;
  auto writer = JournalWriter::create(scratch.path / "j.jsonl", err,
                                      JournalClocks{[&now] { return now; }, [] { return std::uint64_t{5}; }});
  ASSERT_TRUE(writer.has_value()) << writer.error();
  RunRecord record;
  record.planned = {zirtavo::Test{Kind::cpu, 30, 1, {}, {}, {}}};
  (*writer)->run_started(record);
  (*writer)->test_started(0, record.planned[0]);
  EXPECT_EQ(data_flushes, 2);

  // Samples once a second: each one reaches the device before the next is taken.
  for (int n = 0; n < 5; ++n) {
    now += std::chrono::seconds(1);
    (*writer)->sample_taken(0, Kind::cpu, plain_sample(1000 * n));
    EXPECT_EQ(data_flushes, 3 + n);
  }
  // Samples in a burst: one flush per stretch of 900 ms at most, none skipped for good.
  for (int n = 0; n < 20; ++n) {
    now += std::chrono::milliseconds(100);
    (*writer)->sample_taken(0, Kind::cpu, plain_sample(5000 + 100 * n));
  }
  EXPECT_EQ(data_flushes, 7 + 2);
  TestOutcome outcome;
  outcome.row.configuration = record.planned[0];
  outcome.row.work_unit = work_unit(Kind::cpu);
  (*writer)->test_ended(0, outcome);
  (*writer)->run_ended(record, 0, std::nullopt);
  EXPECT_EQ(data_flushes, 11);
  // Never more flushes than samples and boundaries.
  EXPECT_LE(data_flushes, 25 + 4);
  EXPECT_EQ(journal_lines(scratch.path / "j.jsonl").size(), 29u);
  EXPECT_EQ(err.str(), "");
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
