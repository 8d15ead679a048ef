/*
 * Exercises the platform helpers against the real process instead of a fake: it draws random
 * names, raises real signals and names a live thread. The signal tests share one process-wide
 * handler that points at a flag on the test's own stack, so each of them ends by detaching the
 * flag it installed last.
 */
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/interrupt.hpp"
#include "platform/random.hpp"
#include "platform/thread_name.hpp"

namespace zirtavo::platform {
namespace {

TEST(Random, AlphanumericNamesAreFromTheAlphabetAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto name = random_alphanumeric(6);
    ASSERT_TRUE(name.has_value()) << name.error();
    ASSERT_EQ(name->size(), 6u);
    for (char c : *name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    seen.insert(*name);
  }
  // Random draws may repeat, so a few collisions among the 50 are tolerated; at least 46 distinct
  // names must remain.
  EXPECT_GT(seen.size(), 45u);
}

TEST(Interrupt, SigintOnlySetsTheFlag) {
  std::atomic<bool> flag{false};
  ASSERT_TRUE(install_interrupt_handler(flag).has_value());
  // raise() returns only after the handler has run in this thread, so the flag can be read at
  // once, without waiting.
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(flag.load());
  // A second installation moves the handler to the new flag.
  std::atomic<bool> second{false};
  // Cleared so that the last check can show the second signal did not reach the first flag.
  flag = false;
  ASSERT_TRUE(install_interrupt_handler(second).has_value());
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(second.load());
  EXPECT_FALSE(flag.load());
  detach_interrupt_handler(second);
}

// A null new action makes sigaction() a pure query, so looking at the handler does not change it.
void* handler_of(int signal_number) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return reinterpret_cast<void*>(current.sa_handler);
}

TEST(Interrupt, TerminationSignalsTakeTheSameRoadAndNameTheStatus) {
  const struct {
    int signal_number;
    // The status is 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
    // 143.
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
  for (const auto& c : cases) {
    std::atomic<bool> flag{false};
    ASSERT_TRUE(install_interrupt_handler(flag).has_value());
    ASSERT_EQ(raise(c.signal_number), 0);
    EXPECT_TRUE(flag.load()) << c.signal_number;
    EXPECT_EQ(interrupted_exit_status(), c.status);
    // A later signal does not change which one stopped the work.
    ASSERT_EQ(raise(c.signal_number == SIGINT ? SIGTERM : SIGINT), 0);
    EXPECT_EQ(interrupted_exit_status(), c.status);
    detach_interrupt_handler(flag);
    // Once detached, every signal has its default effect again: nothing points at the flag.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      EXPECT_EQ(handler_of(number), reinterpret_cast<void*>(SIG_DFL)) << number;
    }
  }
}

TEST(Interrupt, DetachingAnotherFlagLeavesTheHandlerInPlace) {
  std::atomic<bool> flag{false}, other{false};
  ASSERT_TRUE(install_interrupt_handler(flag).has_value());
  detach_interrupt_handler(other);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(flag.load());
  EXPECT_FALSE(other.load());
  detach_interrupt_handler(flag);
}

TEST(ThreadName, NamesTheCallingThread) {
  std::string name;
  std::thread worker([&] {
    set_current_thread_name("storage-inventory");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
  });
  worker.join();
  // Linux keeps 16 bytes for a thread name, the final NUL included, so the 17 characters are cut
  // to the first 15.
  EXPECT_EQ(name, "storage-invento");
}

}  // namespace
}  // namespace zirtavo::platform
