#include "core/start_line.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zirtavo {
namespace {

// No party leaves the line before the last one has arrived, round after round.
TEST(StartLine, NoPartyLeavesBeforeAllHaveArrived) {
  for (int round = 0; round < 200; ++round) {
    constexpr int parties = 4;
    StartLine line(parties);
    std::atomic<int> arrived{0};
    std::atomic<int> left_early{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < parties; ++i) {
      threads.emplace_back([&] {
        arrived.fetch_add(1);
        line.arrive_and_wait();
        if (arrived.load() != parties) left_early.fetch_add(1);
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(left_early.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace zirtavo
