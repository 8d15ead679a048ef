// Failures that arrive as exceptions (a thread that cannot start, an allocation that fails in
// the monitor, an exception that reaches the entry point) end as statuses or as the error
// line, with every thread joined and every temporary file deleted.

#include <atomic>
#include <filesystem>
#include <new>
#include <sstream>
#include <streambuf>
#include <system_error>

#include <gtest/gtest.h>

#include "core/thread_start.hpp"
#include "app/app.hpp"
#include "driver/driver.hpp"
#include "support/storage_tree.hpp"
#include "support/late_reply.hpp"
#include "support/desktop_snapshot.hpp"
#include "support/system_fakes.hpp"
#include "web/dashboard.hpp"
#include "web/storage_scan.hpp"
#include "workload/faults.hpp"
#include "workload/mixed.hpp"
#include "workload/parallel.hpp"
#include "workload/workload.hpp"

namespace zirtavo {
namespace {

// Makes thread start number `fail_at` (from 0) of this test, and every later one, throw
// what std::thread throws when the system has no room for another thread, or no memory.
std::atomic<int> starts{0};
std::atomic<int> fail_at{0};
std::atomic<bool> with_bad_alloc{false};

void failing_start() {
  if (starts.fetch_add(1) < fail_at.load()) return;
  if (with_bad_alloc.load()) throw std::bad_alloc();
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

class FailingThreadStarts {
 public:
  FailingThreadStarts(int at, bool bad_alloc) {
    starts.store(0);
    fail_at.store(at);
    with_bad_alloc.store(bad_alloc);
    thread_start_seam::set(failing_start);
  }
  ~FailingThreadStarts() { thread_start_seam::set(nullptr); }
  FailingThreadStarts(const FailingThreadStarts&) = delete;
  FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;
};

const std::string no_resources = std::make_error_code(std::errc::resource_unavailable_try_again).message();

Result<void> spin_until_stopped(std::uint64_t, WorkControl& control) {
  while (!control.stopping()) control.add(1);
  return {};
}

// The dashboard's threads (a run, a detection, a folder scan) that cannot start are refused
// with the reason as the message, and the dashboard stays usable.
TEST(FailurePaths, DashboardThreadsThatCannotStartAreRefusedWithTheReason) {
  for (const bool bad_alloc : {false, true}) {
    SCOPED_TRACE(bad_alloc ? "no memory" : "no resources");
    const std::string message = bad_alloc ? "Not enough memory to start a thread" : no_resources;
    const std::string body = "{\"error\":\"" + message + "\"}";
    web::Dashboard dashboard;
    web::StorageScan scan;
    zirtavo::Test cpu;
    cpu.kind = Kind::cpu;
    cpu.seconds = 1;
    cpu.threads = 1;
    Host host;
    host.available_threads = 1;
    {
      FailingThreadStarts failing(0, bad_alloc);
      const web::Reply run = dashboard.run(cpu, host);
      EXPECT_EQ(run.status, 500u);
      EXPECT_EQ(*run.body, body);
      const web::Reply detected = testing::settle(dashboard.detect(), dashboard);
      EXPECT_EQ(detected.status, 500u);
      EXPECT_EQ(*detected.body, body);
      const auto refused = scan.start("/");
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->status, 500u);
      EXPECT_EQ(*refused->body, body);
    }
    EXPECT_FALSE(dashboard.running());
    EXPECT_FALSE(scan.running());
    EXPECT_EQ(testing::settle(dashboard.detect(), dashboard).status, 200u);
  }
}

TEST(FailurePaths, ParallelHarnessStopsAndJoinsWhenAThreadCannotStart) {
  const struct {
    int at;
    bool bad_alloc;
    std::string message;
  } cases[] = {
      {0, false, no_resources},
      {2, false, no_resources},
      {0, true, "Not enough memory to start a thread"},
      {3, true, "Not enough memory to start a thread"},
  };
  for (const auto& c : cases) {
    FailingThreadStarts failing(c.at, c.bad_alloc);
    WorkControl control;
    // The workers that did start spin until stopped: the harness must stop them itself.
    auto outcome = workload::parallel(4, spin_until_stopped, control);
    ASSERT_FALSE(outcome.has_value()) << c.at;
    EXPECT_EQ(outcome.error(), c.message);
    EXPECT_TRUE(control.stopping());
  }
}

TEST(FailurePaths, WorkerThatThrowsIsReportedAfterTheJoin) {
  for (const bool bad_alloc : {false, true}) {
    WorkControl control;
    auto outcome = workload::parallel(
        3,
        [bad_alloc](std::uint64_t index, WorkControl& shared) -> Result<void> {
          if (index == 1) {
            if (bad_alloc) throw std::bad_alloc();
            throw std::runtime_error("boom");
          }
          return spin_until_stopped(index, shared);
        },
        control);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "CPU worker panicked");
  }
}

TEST(FailurePaths, CombinedHarnessStopsAndJoinsWhenAPartCannotStart) {
  constexpr std::uint64_t plenty_of_memory = 8ull << 30;
  for (const int at : {0, 1}) {
    for (const bool bad_alloc : {false, true}) {
      auto cpu_ram = Workload::prepare(Kind::cpu_ram, 1, 1, std::nullopt, plenty_of_memory);
      ASSERT_TRUE(cpu_ram.has_value()) << cpu_ram.error();
      FailingThreadStarts failing(at, bad_alloc);
      WorkControl control;
      auto outcome = Workload::execute(std::move(*cpu_ram), control);
      ASSERT_FALSE(outcome.has_value()) << at;
      EXPECT_EQ(outcome.error(), bad_alloc ? "Not enough memory to start a thread" : no_resources);
    }
  }
}

using testing::DesktopSnapshot;

TEST(FailurePaths, WorkloadThreadThatCannotStartMakesTheTestUnavailable) {
  for (const bool bad_alloc : {false, true}) {
    FailingThreadStarts failing(0, bad_alloc);
    DesktopSnapshot snapshot;
    std::atomic<bool> cancel{false};
    const ResultRow row = execute(zirtavo::Test{Kind::memory, 5, {}, 1, {}, {}}, snapshot, nullptr, cancel, 2, {});
    EXPECT_EQ(row.status, Status::unavailable);
    EXPECT_EQ(row.detail, bad_alloc ? "Not enough memory to start a thread" : no_resources);
    EXPECT_EQ(row.elapsed_ms, 0u);
  }
}

TEST(FailurePaths, MonitorThatThrowsStopsAndJoinsTheWorkload) {
  // The observer stands for every allocation of the monitoring loop: a sample, the observer's
  // own work, the kept samples.
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  const ResultRow row = execute(zirtavo::Test{Kind::cpu, 30, 1, {}, {}, {}}, snapshot, nullptr, cancel, 2,
                                [&calls](const Sample&, bool) {
                                  if (++calls == 2) throw std::bad_alloc();
                                });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(row.status, Status::unavailable);
  EXPECT_EQ(row.detail, "Monitoring stopped: std::bad_alloc");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(row.samples.size(), 1u);
  EXPECT_GT(row.verified_work, 0u);
}

// A standard output whose every write throws, as a stream does when its buffer cannot grow.
class ThrowingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { throw std::bad_alloc(); }
  std::streamsize xsputn(const char*, std::streamsize) override { throw std::bad_alloc(); }
};

TEST(FailurePaths, ExceptionAtTheEntryPointIsTheErrorLineAndLeavesNoFile) {
  testing::TempTree tree;
  ThrowingBuffer buffer;
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit);
  std::ostringstream err;
  const std::string report = tree.path("r.json");
  const int status = run_program({"run", "cpu", "--seconds", "1", "--threads", "1", "--json", report}, out, err);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.str(), "zirtavo-check: std::bad_alloc\n");
  // The reservation's temporary file went with the unwinding.
  EXPECT_TRUE(std::filesystem::is_empty(tree.root()));
}

}  // namespace
}  // namespace zirtavo
