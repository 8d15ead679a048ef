/*
 * Checks how a workload is sized, refused, run and stopped. The budget cases call the sizing
 * function directly, and the prepare cases then expect the same limits and messages through
 * Workload::prepare. Preparing yields either a workload or an error text, and a prepared workload
 * is moved into Workload::execute together with a WorkControl, which carries the stop request in
 * and the count of verified work out. Available memory is passed in as a number, so the expected
 * sizes don't depend on the machine running the tests.
 */
#include "workload/workload.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_folder.hpp"
#include "support/wait_until.hpp"
#include "workload/budget.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t mib = 1 << 20;

// The budget is half the available memory, rounded down to whole MiB. For 2 MiB less one byte,
// half is just under 1 MiB, so the budget is 0 and even the default is refused. An explicit 0 is
// refused too, with the message used for a size that is too large.
TEST(MemoryBudget, SizesAndRefusals) {
  struct Case {
    std::optional<std::uint64_t> asked;
    // In bytes, whereas the asked and expected sizes are in MiB.
    std::uint64_t available;
    // Empty marks a row that must be refused; only then is the message compared.
    std::optional<std::uint64_t> size;
    const char* message;
  };
  const Case cases[] = {
      // Half of 300 MiB is 150: the default of 128 fits.
      {std::nullopt, 300 * mib, 128, nullptr},
      // Half of 100 MiB is 50: the default shrinks to the budget.
      {std::nullopt, 100 * mib, 50, nullptr},
      // Half of 301 MiB rounds down to 150.
      {150, 301 * mib, 150, nullptr},
      {151, 301 * mib, std::nullopt, "RAM demand exceeds the current budget (150 MiB)"},
      {0, 300 * mib, std::nullopt, "RAM demand exceeds the current budget (150 MiB)"},
      // Exactly 2 MiB gives a budget of 1 MiB; anything less gives none.
      {std::nullopt, 2 * mib, 1, nullptr},
      {std::nullopt, 2 * mib - 1, std::nullopt, "RAM demand exceeds the current budget (0 MiB)"},
      {1, 0, std::nullopt, "RAM demand exceeds the current budget (0 MiB)"},
  };
  for (const auto& c : cases) {
    auto size = workload::memory_test_mib(c.asked, c.available);
    if (c.size) {
      ASSERT_TRUE(size.has_value()) << c.available;
      EXPECT_EQ(*size, *c.size);
    } else {
      ASSERT_FALSE(size.has_value()) << c.available;
      EXPECT_EQ(size.error(), c.message);
    }
  }
}

TEST(WorkloadPrepare, SizesThreadsAndMinimums) {
  struct Case {
    Kind kind;
    std::optional<std::uint64_t> mib;
    // An empty value here is an expectation, not a skipped check: the workload must report no
    // size. The combined kind does so even though 1 MiB was asked for.
    std::optional<std::uint64_t> actual_mib;
    std::optional<std::uint64_t> actual_threads;
    // In bytes for the memory kind, so 2 MiB gives 2097152, but plainly 1 for the processor and
    // combined kinds.
    std::uint64_t minimum;
  };
  const Case cases[] = {
      {Kind::cpu, std::nullopt, std::nullopt, 3, 1},
      {Kind::linpack, std::nullopt, std::nullopt, 3, 1},
      {Kind::memory, 2, 2, std::nullopt, 2 * mib},
      // 100 MiB available: a budget of 50 MiB, the default size.
      {Kind::memory, std::nullopt, 50, std::nullopt, 50 * mib},
      {Kind::cpu_ram, 1, std::nullopt, 3, 1},
  };
  for (const auto& c : cases) {
    auto workload = Workload::prepare(c.kind, 3, c.mib, std::nullopt, 100 * mib);
    ASSERT_TRUE(workload.has_value()) << json_name(c.kind);
    EXPECT_EQ(workload->actual_mib(), c.actual_mib) << json_name(c.kind);
    EXPECT_EQ(workload->actual_threads(), c.actual_threads) << json_name(c.kind);
    EXPECT_EQ(workload->minimum(), c.minimum) << json_name(c.kind);
  }
}

TEST(WorkloadPrepare, StorageSizesComeFromTheTestOrTheDefault) {
  const testing::Scratch scratch("zirtavo-workload-");
  const fs::path& directory = scratch.path;
  {
    // Zero available memory doesn't refuse a storage test: its size isn't held to the memory
    // budget. The inner scope destroys both workloads before the folder is checked.
    auto sized = Workload::prepare(Kind::storage, 1, 3, directory, 0);
    ASSERT_TRUE(sized.has_value()) << sized.error();
    EXPECT_EQ(sized->actual_mib(), 3u);
    EXPECT_EQ(sized->minimum(), 3 * mib);
    EXPECT_EQ(sized->actual_threads(), std::nullopt);
    auto default_size = Workload::prepare(Kind::storage, 1, std::nullopt, directory, 0);
    ASSERT_TRUE(default_size.has_value()) << default_size.error();
    EXPECT_EQ(default_size->actual_mib(), 64u);
    EXPECT_EQ(default_size->minimum(), 67108864u);
  }
  // Both files went with their workloads.
  EXPECT_TRUE(fs::is_empty(directory));
}

TEST(WorkloadPrepare, RefusalsCarryTheirMessages) {
  struct Case {
    Kind kind;
    std::optional<std::uint64_t> mib;
    std::uint64_t available;
    const char* message;
  };
  const Case cases[] = {
      {Kind::memory, std::nullopt, 1 * mib, "RAM demand exceeds the current budget (0 MiB)"},
      {Kind::memory, 51, 100 * mib, "RAM demand exceeds the current budget (50 MiB)"},
      // The memory part of a combined test is refused like a memory test, and nothing runs.
      {Kind::cpu_ram, std::nullopt, 1 * mib, "RAM demand exceeds the current budget (0 MiB)"},
  };
  for (const auto& c : cases) {
    // No folder is passed, as no row is of the storage kind.
    auto workload = Workload::prepare(c.kind, 2, c.mib, std::nullopt, c.available);
    ASSERT_FALSE(workload.has_value()) << json_name(c.kind);
    EXPECT_EQ(workload.error(), c.message);
  }
}

TEST(WorkloadExecute, StopAlreadySetReturnsSuccessWithNothingCounted) {
  const testing::Scratch scratch("zirtavo-workload-");
  const fs::path& directory = scratch.path;
  for (const Kind kind : {Kind::cpu, Kind::linpack, Kind::memory, Kind::storage, Kind::cpu_ram}) {
    const std::optional<std::uint64_t> size = kind == Kind::cpu || kind == Kind::linpack
                                                  ? std::nullopt
                                                  : std::optional<std::uint64_t>(1);
    auto workload = Workload::prepare(kind, 2, size, directory, 100 * mib);
    ASSERT_TRUE(workload.has_value()) << json_name(kind);
    WorkControl control;
    // Requested before execution starts, so a count above zero would mean that work was verified
    // despite the stop.
    control.request_stop();
    EXPECT_TRUE(Workload::execute(std::move(*workload), control).has_value()) << json_name(kind);
    EXPECT_EQ(control.verified.load(), 0u) << json_name(kind);
  }
  EXPECT_TRUE(fs::is_empty(directory));
}

TEST(WorkloadExecute, ProcessorKindsCountUntilStopped) {
  for (const Kind kind : {Kind::cpu, Kind::linpack}) {
    auto workload = Workload::prepare(kind, 2, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(workload.has_value());
    WorkControl control;
    // Execution keeps this thread busy until the stop arrives, so the request has to come from
    // another one.
    std::thread stopper([&control] {
      // Stop once both workers had time to verify work; the bound is loose on purpose. Workers
      // that never get there are stopped all the same, and the count below fails.
      testing::wait_until([&control] { return control.verified.load() >= 20; }, std::chrono::seconds(20),
                          std::chrono::milliseconds(1));
      control.request_stop();
    });
    EXPECT_TRUE(Workload::execute(std::move(*workload), control).has_value()) << json_name(kind);
    // The stopper refers to this iteration's control, so it must end before that goes out of
    // scope.
    stopper.join();
    EXPECT_GE(control.verified.load(), 20u);
  }
}

}  // namespace
}  // namespace zirtavo
