/*
 * Checks that the CPU workload notices when its own arithmetic goes wrong. cpu_batch_verifies is
 * tried directly with right and slightly wrong undo constants; then workers run through cpu and
 * cpu_with_faults, where a Faults field plants the wrong constant. WorkControl carries the stop
 * request in and the count of verified batches out.
 */
#include "workload/cpu.hpp"

#include <gtest/gtest.h>

#include "workload/faults.hpp"

namespace zirtavo::workload {
namespace {

// Used as a seed itself and doubled; 2 * k exceeds 64 bits and wraps, as unsigned arithmetic
// defines.
constexpr std::uint64_t k = 0x9E3779B97F4A7C15;
constexpr std::uint64_t b = 0x8A47CEE458E02D49;

TEST(CpuBatch, ChainsComeBackForEverySeedAndNotWithAWrongAddend) {
  // Worker 0's first two seeds (c = 0 and c = 0x7C15 = 31765), the largest floating-point start
  // (0xFFFF) and a few others.
  for (const std::uint64_t seed : {std::uint64_t{0}, k, 2 * k, std::uint64_t{0xFFFF}, std::uint64_t{1} << 63,
                                   ~std::uint64_t{0}, std::uint64_t{0x0123456789ABCDEF}}) {
    EXPECT_TRUE(cpu_batch_verifies(seed)) << seed;
    EXPECT_TRUE(cpu_batch_verifies(seed, b)) << seed;
    EXPECT_FALSE(cpu_batch_verifies(seed, b + 1)) << seed;
    EXPECT_FALSE(cpu_batch_verifies(seed, b - 1)) << seed;
    // A fault in the floating-point chain alone is found as well.
    EXPECT_TRUE(cpu_batch_verifies(seed, b, 0.75)) << seed;
    // 0.75 and both offsets are sums of powers of two, so each wrong value is exact in a double
    // and is off by just that amount.
    EXPECT_FALSE(cpu_batch_verifies(seed, b, 0.75 + 1.0 / 1024)) << seed;
    EXPECT_FALSE(cpu_batch_verifies(seed, b, 0.75 - 1.0 / 65536)) << seed;
  }
}

TEST(CpuWorker, StopAlreadySetReturnsAtOnce) {
  WorkControl control;
  control.request_stop();
  EXPECT_TRUE(cpu(5, control).has_value());
  // A stop seen before the first batch counts as success, with no batch verified.
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(CpuWorker, WrongInverseAddendFailsTheFirstBatchNamingTheWorker) {
  // Two indexes show that the number in the message follows the worker.
  for (const std::uint64_t index : {0u, 7u}) {
    WorkControl control;
    Faults faults;
    faults.cpu_inverse_addend = b + 1;
    auto outcome = cpu_with_faults(index, control, faults);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "CPU verification failed in worker " + std::to_string(index));
    EXPECT_EQ(control.verified.load(), 0u);
  }
}

TEST(CpuWorker, FloatingPointFaultFailsTheFirstBatchNamingTheWorker) {
  for (const std::uint64_t index : {0u, 3u}) {
    WorkControl control;
    Faults faults;
    faults.cpu_float_undo = 0.75 + 1.0 / 4096;
    auto outcome = cpu_with_faults(index, control, faults);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "CPU verification failed in worker " + std::to_string(index));
    EXPECT_EQ(control.verified.load(), 0u);
  }
}

}  // namespace
}  // namespace zirtavo::workload
