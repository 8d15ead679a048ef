// Pinning on the machine the tests run on: a pinned thread runs on its
// processor only.

#include <gtest/gtest.h>

#include <thread>

#include "platform/cpu_topology.hpp"
#include "platform/processor_number.hpp"
#include "platform/thread_affinity.hpp"

namespace zirtavo::testing {
namespace {

TEST(ThreadAffinity, APinnedThreadRunsOnlyOnItsProcessor) {
  const auto topology = platform::read_cpu_topology();
  ASSERT_TRUE(topology.has_value()) << topology.error();
  for (const std::uint32_t processor : topology->usable) {
    std::vector<std::uint32_t> observed;
    Result<void> pinned;
    std::thread worker([&] {
      pinned = platform::pin_current_thread({processor});
      if (!pinned) return;
      // Yielding between reads gives the scheduler every chance to move an
      // unpinned thread.
      for (int i = 0; i < 2000; ++i) {
        const auto now = platform::current_logical_processor();
        if (now && (observed.empty() || observed.back() != *now)) observed.push_back(*now);
        std::this_thread::yield();
      }
    });
    worker.join();
    ASSERT_TRUE(pinned.has_value()) << pinned.error();
    EXPECT_EQ(observed, (std::vector<std::uint32_t>{processor}));
  }
}

TEST(ThreadAffinity, AnEmptySetIsRefused) { EXPECT_FALSE(platform::pin_current_thread({}).has_value()); }

}  // namespace
}  // namespace zirtavo::testing
