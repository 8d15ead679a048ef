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
  EXPECT_GT(seen.size(), 45u);
}

TEST(Interrupt, SigintOnlySetsTheFlag) {
  std::atomic<bool> flag{false};
  ASSERT_TRUE(install_interrupt_handler(flag).has_value());
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(flag.load());
  // A second installation moves the handler to the new flag.
  std::atomic<bool> second{false};
  flag = false;
  ASSERT_TRUE(install_interrupt_handler(second).has_value());
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(second.load());
  EXPECT_FALSE(flag.load());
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
  EXPECT_EQ(name, "storage-invento");
}

}  // namespace
}  // namespace zirtavo::platform
