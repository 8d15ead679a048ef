/*
 * Runs small worker bodies through parallel(), which starts the given number of named threads and
 * passes each its index and the shared WorkControl. A worker that fails or throws makes parallel()
 * request a stop, and the caller gets one error once the threads are done. The healthy workers in
 * the failure tests loop until that stop arrives, so a lost stop would hang the test.
 */
#include "workload/parallel.hpp"

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "test_platform.hpp"


namespace zirtavo::workload {
namespace {

// Loops until stopped, counting one unit per loop, like a real worker.
Result<void> spin_until_stopped(WorkControl& control) {
  while (!control.stopping()) control.add(1);
  // Being stopped counts as success, so only the workers that really failed supply an error.
  return {};
}

TEST(Parallel, NamesTheThreadsAndSumsTheirWork) {
  std::mutex lock;
  std::set<std::string> names;
  std::set<std::uint64_t> indexes;
  WorkControl control;
  auto outcome = parallel(
      4,
      [&](std::uint64_t index, WorkControl& shared) -> Result<void> {
        const std::string name = testing::test_platform::current_thread_name();
        {
          std::lock_guard guard(lock);
          names.insert(name);
          indexes.insert(index);
        }
        // Adding index + 1 lets worker 0 contribute too: 1 + 2 + 3 + 4 = 10.
        shared.add(index + 1);
        return {};
      },
      control);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(names, (std::set<std::string>{"cpu-0", "cpu-1", "cpu-2", "cpu-3"}));
  EXPECT_EQ(indexes, (std::set<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(control.verified.load(), 1u + 2 + 3 + 4);
}

TEST(Parallel, OneFailingWorkerStopsTheOthers) {
  WorkControl control;
  auto outcome = parallel(
      3,
      [](std::uint64_t index, WorkControl& shared) -> Result<void> {
        if (index == 1) return fail("worker 1 broke");
        return spin_until_stopped(shared);
      },
      control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "worker 1 broke");
  EXPECT_TRUE(control.stopping());
}

TEST(Parallel, TheLastFailingWorkerInIndexOrderIsReported) {
  WorkControl control;
  auto outcome = parallel(
      4,
      [](std::uint64_t index, WorkControl& shared) -> Result<void> {
        // Neither failing worker looks at the stop flag, so both fail however the threads are
        // scheduled, and the higher index decides.
        if (index == 0 || index == 2) return fail("failed " + std::to_string(index));
        return spin_until_stopped(shared);
      },
      control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "failed 2");
}

TEST(Parallel, AThrowingWorkerIsReportedAsPanicked) {
  WorkControl control;
  auto outcome = parallel(
      2,
      [](std::uint64_t index, WorkControl& shared) -> Result<void> {
        if (index == 0) throw std::runtime_error("boom");
        return spin_until_stopped(shared);
      },
      control);
  ASSERT_FALSE(outcome.has_value());
  // The exception's own text, "boom", is replaced by a fixed message.
  EXPECT_EQ(outcome.error(), "CPU worker panicked");
}

}  // namespace
}  // namespace zirtavo::workload
