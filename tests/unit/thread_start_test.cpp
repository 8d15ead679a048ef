// Threads started detached from their birth: each runs its own body once, many short ones
// started at once from several threads included, and a failed start says why.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/thread_start.hpp"
#include "support/wait_until.hpp"

namespace zirtavo {
namespace {

using namespace std::chrono_literals;

bool reaches(const std::atomic<int>& count, int wanted, std::chrono::steady_clock::duration limit) {
  return testing::wait_until([&] { return count.load() >= wanted; }, limit, 1ms);
}

// Threads that end at once, started from four threads side by side: the pattern in which a thread
// started joinable and detached afterwards made the next one start without its argument under the
// Windows build's threads library. Every body must run, each with what it was given.
TEST(ThreadStart, ManyShortDetachedThreadsEachRunTheirOwnBodyOnce) {
  constexpr int starters = 4;
  constexpr int per_starter = 1000;
  std::vector<std::atomic<int>> runs(starters * per_starter);
  std::atomic<int> ended{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> starting;
  for (int s = 0; s < starters; ++s) {
    starting.emplace_back([s, &runs, &ended, &refused] {
      for (int i = 0; i < per_starter; ++i) {
        const int index = s * per_starter + i;
        auto started = start_detached_thread([index, &runs, &ended] {
          runs[index].fetch_add(1);
          ended.fetch_add(1);
        });
        if (!started) refused.fetch_add(1);
        if (i % 2 == 1) std::this_thread::yield();
      }
    });
  }
  for (auto& each : starting) each.join();
  ASSERT_EQ(refused.load(), 0);
  ASSERT_TRUE(reaches(ended, starters * per_starter, 60s)) << ended.load() << " ended";
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "body " << i;
}

void refuse_start() { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }

TEST(ThreadStart, AStartTheSystemRefusesIsItsMessageAndRunsNothing) {
  thread_start_seam::set(refuse_start);
  std::atomic<int> ran{0};
  auto started = start_detached_thread([&ran] { ran.fetch_add(1); });
  thread_start_seam::set(nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), std::make_error_code(std::errc::resource_unavailable_try_again).message());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace zirtavo
