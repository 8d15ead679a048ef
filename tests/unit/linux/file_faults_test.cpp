// Files under failure, forced through the table of system calls the Linux file layer uses: a
// write into an output's temporary file that fails, a CSV save that fails after the JSON was
// saved, the storage test's half-of-free-space rule at its boundary, and write, flush and read
// errors in the middle of a storage run.

#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.hpp"
#include "driver/execute_faults.hpp"
#include "report/output_file.hpp"
#include "platform/linux/file_calls.hpp"
#include "support/desktop_snapshot.hpp"
#include "support/file_text.hpp"
#include "support/linux/forced_file_calls.hpp"
#include "support/played_clock.hpp"
#include "support/scratch_folder.hpp"
#include "workload/storage.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using testing::DesktopSnapshot;
using testing::file_text;
using testing::Scratch;

// Puts the real calls back when the test ends.
using ForcedCalls = testing::ForcedFileCalls;

// The forced calls are plain functions; what they do is set here by each test.
std::atomic<int> writes_left{0};
std::atomic<int> failure_errno{EIO};
std::atomic<unsigned long long> forced_free_bytes{0};

// Lets `writes_left` writes through, then fails every later one.
ssize_t write_then_fail(int fd, const void* buffer, size_t count, off_t offset) {
  if (writes_left.fetch_sub(1) > 0) return ::pwrite(fd, buffer, count, offset);
  errno = failure_errno.load();
  return -1;
}

ssize_t read_fails(int, void*, size_t, off_t) {
  errno = failure_errno.load();
  return -1;
}

int flush_fails(int) {
  errno = failure_errno.load();
  return -1;
}

// A volume with exactly `forced_free_bytes` free, in blocks of one byte.
int fixed_free_space(const char*, struct statvfs* info) {
  *info = {};
  info->f_frsize = 1;
  info->f_bsize = 4096;
  info->f_bavail = static_cast<fsblkcnt_t>(forced_free_bytes.load());
  info->f_bfree = info->f_bavail;
  return 0;
}

// Every test's own folder.
constexpr const char* scratch_prefix = "zirtavo-file-faults-";

TEST(OutputWriteFailure, NamesTheTemporaryFileAndLeavesNothing) {
  Scratch scratch(scratch_prefix);
  {
    auto reserved = open_output(scratch.path / "r.json");
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    ForcedCalls forced;
    writes_left = 0;
    failure_errno = ENOSPC;
    platform::file_calls().pwrite = write_then_fail;
    const auto written = write_output(**reserved, "{\"a\":1}");
    ASSERT_FALSE(written.has_value());
    const std::regex message("No space left on device at path \"" + scratch.path.string() +
                             R"(/\.tmp[A-Za-z0-9]{6}")");
    EXPECT_TRUE(std::regex_match(written.error(), message)) << written.error();
  }
  // The reservation went, and its temporary file with it; no report was saved.
  EXPECT_TRUE(scratch.names().empty());
}

// A one-second CPU test through the runner, with both report files in `scratch`, on a clock
// paced by the worker.
Result<int> run_saving_both(const Scratch& scratch, std::string& printed) {
  const std::vector<zirtavo::Test> tests{{Kind::cpu, 1, 1, {}, {}, {}}};
  const Output output{scratch.path / "r.json", scratch.path / "r.csv", false, std::nullopt, std::nullopt};
  Host host;
  host.available_threads = 2;
  DesktopSnapshot snapshot;
  std::ostringstream out;
  std::ostringstream err;
  testing::WorkPacedClock clock;
  auto status =
      run_with_faults(RunRequest{tests, output, host, 1700000000, false}, snapshot, nullptr, out, err, clock.seams());
  printed = out.str();
  return status;
}

TEST(OutputWriteFailure, TheJsonWriteFailingEndsTheRunWithNoFileSaved) {
  Scratch scratch(scratch_prefix);
  ForcedCalls forced;
  writes_left = 0;
  failure_errno = EIO;
  platform::file_calls().pwrite = write_then_fail;
  std::string printed;
  const auto status = run_saving_both(scratch, printed);
  ASSERT_FALSE(status.has_value());
  const std::regex message("Input/output error at path \"" + scratch.path.string() + R"(/\.tmp[A-Za-z0-9]{6}")");
  EXPECT_TRUE(std::regex_match(status.error(), message)) << status.error();
  // The report was printed before the files were written.
  EXPECT_NE(printed.find("\"passed\""), std::string::npos) << printed;
  EXPECT_TRUE(scratch.names().empty());
}

TEST(OutputWriteFailure, ASavedJsonStaysWhenTheCsvFailsAfterwards) {
  Scratch scratch(scratch_prefix);
  ForcedCalls forced;
  // The JSON report is one write; the CSV report's write is the next one.
  writes_left = 1;
  failure_errno = ENOSPC;
  platform::file_calls().pwrite = write_then_fail;
  std::string printed;
  const auto status = run_saving_both(scratch, printed);
  ASSERT_FALSE(status.has_value());
  const std::regex message("No space left on device at path \"" + scratch.path.string() +
                           R"(/\.tmp[A-Za-z0-9]{6}")");
  EXPECT_TRUE(std::regex_match(status.error(), message)) << status.error();
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"r.json"});
  // The saved JSON is the whole report, the one that was printed.
  EXPECT_EQ(file_text(scratch.path / "r.json") + "\n", printed);
}

constexpr std::uint64_t mib = 1048576;

TEST(StorageFreeSpace, HalfOfTheFreeSpaceIsTheLargestTestFile) {
  struct Case {
    std::uint64_t free_bytes;
    std::uint64_t fits;      // the largest size that is accepted, in MiB
  };
  // Exactly 10 MiB free: 5 MiB is half and fits, 6 does not. Two bytes fewer: 5 no longer fits.
  const Case cases[] = {{10 * mib, 5}, {10 * mib - 2, 4}, {10 * mib + 2, 5}, {2 * mib, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    Scratch scratch(scratch_prefix);
    ForcedCalls forced;
    forced_free_bytes = c.free_bytes;
    platform::file_calls().statvfs = fixed_free_space;
    {
      auto accepted = workload::StorageTest::prepare(scratch.path, c.fits);
      ASSERT_TRUE(accepted.has_value()) << accepted.error();
      EXPECT_EQ(accepted->size_bytes(), c.fits * mib);
    }
    auto refused = workload::StorageTest::prepare(scratch.path, c.fits + 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The test file would use more than half of the available disk space");
    EXPECT_TRUE(scratch.names().empty());
  }
}

TEST(StorageFreeSpace, AVolumeThatCannotBeMeasuredIsUnavailable) {
  Scratch scratch(scratch_prefix);
  ForcedCalls forced;
  platform::file_calls().statvfs = [](const char*, struct statvfs*) {
    errno = EIO;
    return -1;
  };
  auto refused = workload::StorageTest::prepare(scratch.path, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Input/output error");
}

TEST(StorageRunErrors, AWriteFlushOrReadErrorFailsTheTestAndTheFileGoes) {
  struct Case {
    const char* name;
    void (*force)();
    int error;
    std::string detail;
    std::uint64_t verified;
  };
  const Case cases[] = {
      // The first block is written, the second one is refused.
      {"write", [] { writes_left = 1; platform::file_calls().pwrite = write_then_fail; }, ENOSPC,
       "Storage test: No space left on device", 0},
      {"flush", [] { platform::file_calls().fsync = flush_fails; }, EIO, "Storage test: Input/output error", 0},
      {"read", [] { platform::file_calls().pread = read_fails; }, EBADMSG, "Storage test: Bad message", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch(scratch_prefix);
    DesktopSnapshot snapshot;
    std::atomic<bool> cancel{false};
    ForcedCalls forced;
    failure_errno = c.error;
    c.force();
    const ResultRow row =
        execute(zirtavo::Test{Kind::storage, 30, {}, 2, scratch.path, {}}, snapshot, nullptr, cancel, 2, {});
    EXPECT_EQ(row.status, Status::failed);
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.verified_work, c.verified);
    EXPECT_LT(row.elapsed_ms, 20000u);
    EXPECT_TRUE(scratch.names().empty());
  }
}

}  // namespace
}  // namespace zirtavo
