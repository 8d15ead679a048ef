#include "workload/mixed.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait_until.hpp"
#include "workload/faults.hpp"
#include "workload/workload.hpp"

namespace zirtavo::workload {
namespace {

constexpr std::uint64_t b = 0x8A47CEE458E02D49;
constexpr std::uint64_t plenty_of_memory = std::uint64_t{64} << 20;  // a budget of 32 MiB

Workload cpu_ram(std::uint64_t mib = 1) {
  auto workload = Workload::prepare(Kind::cpu_ram, 1, mib, std::nullopt, plenty_of_memory);
  EXPECT_TRUE(workload.has_value());
  return std::move(*workload);
}

// Sets `stop` after `delay` unless the run ended first, and tells whether it had to.
class Watchdog {
 public:
  Watchdog(WorkControl& control, std::chrono::milliseconds delay)
      : thread_([this, &control, delay] {
          if (!testing::wait_until([this] { return done_.load(); }, delay)) {
            fired_ = true;
            control.request_stop();
          }
        }) {}
  // Ends the watch; true when the watchdog had to stop the run.
  bool finish() {
    done_ = true;
    thread_.join();
    return fired_;
  }

 private:
  std::atomic<bool> done_{false};
  bool fired_ = false;
  std::thread thread_;
};

TEST(Mixed, CountsOneGroupWhenEveryPartCompletedAPass) {
  // The run is stopped from the parts' own hooks once each has counted a full pass: the CPU
  // part after a counted batch, the memory part when it starts writing its second pass (its
  // first was verified and counted by then). Either part may be the last to get there.
  WorkControl control;
  std::atomic<bool> cpu_counted{false};
  std::atomic<bool> memory_counted{false};
  const auto stop_once_both_counted = [&] {
    if (cpu_counted.load() && memory_counted.load()) control.request_stop();
  };
  Faults faults;
  faults.cpu_after_batch = [&](std::uint64_t) {
    cpu_counted.store(true);
    stop_once_both_counted();
  };
  std::atomic<int> memory_writes{0};
  faults.memory_after_write = [&](std::span<std::uint64_t>) {
    if (++memory_writes >= 2) memory_counted.store(true);
    stop_once_both_counted();
  };
  Watchdog watchdog(control, std::chrono::seconds(60));
  ASSERT_TRUE(execute_with_faults(cpu_ram(), control, faults).has_value());
  EXPECT_FALSE(watchdog.finish());
  EXPECT_EQ(control.verified.load(), 1u);
}

TEST(Mixed, APartStoppedBeforeItsFirstFullPassCountsNothing) {
  // The memory part is stopped while it verifies its first pass, after the CPU part has counted.
  WorkControl control;
  std::atomic<bool> cpu_counted{false};
  Faults faults;
  faults.cpu_after_batch = [&](std::uint64_t) { cpu_counted.store(true); };
  faults.memory_after_write = [&](std::span<std::uint64_t>) {
    while (!cpu_counted.load()) std::this_thread::yield();
    control.request_stop();
  };
  Watchdog watchdog(control, std::chrono::seconds(60));
  ASSERT_TRUE(execute_with_faults(cpu_ram(), control, faults).has_value());
  EXPECT_FALSE(watchdog.finish());
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(Mixed, StopAlreadySetCountsNothing) {
  WorkControl control;
  control.request_stop();
  std::vector<Workload> parts;
  parts.push_back(cpu_ram());
  ASSERT_TRUE(mixed(std::move(parts), control).has_value());
  ASSERT_TRUE(Workload::execute(cpu_ram(), control).has_value());
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(Mixed, AMemoryFailureStopsTheCpuPart) {
  WorkControl control;
  Faults faults;
  faults.memory_after_write = [](std::span<std::uint64_t> words) { words[10] ^= 0x100; };
  Watchdog watchdog(control, std::chrono::seconds(60));
  auto outcome = execute_with_faults(cpu_ram(), control, faults);
  EXPECT_FALSE(watchdog.finish());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "RAM mismatch at buffer byte 80");
  EXPECT_TRUE(control.stopping());
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(Mixed, ACpuFailureStopsTheMemoryPart) {
  WorkControl control;
  Faults faults;
  faults.cpu_inverse_addend = b + 1;
  Watchdog watchdog(control, std::chrono::seconds(60));
  // A larger buffer, so that the memory part is still running when the CPU part fails.
  auto outcome = execute_with_faults(cpu_ram(16), control, faults);
  EXPECT_FALSE(watchdog.finish());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "CPU verification failed in worker 0");
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(Mixed, TheLastFailingPartIsReportedAndAPanicHasItsOwnMessage) {
  // A LINPACK part that fails once the memory part has written its buffer, and a memory part
  // that throws once the LINPACK failure has set `stop`: both fail, the later part's failure
  // (a panic) is the one reported. The hand-offs make the order certain however the threads
  // are scheduled.
  std::vector<Workload> parts;
  auto linpack = Workload::prepare(Kind::linpack, 1, std::nullopt, std::nullopt, 0);
  auto memory = Workload::prepare(Kind::memory, 1, 1, std::nullopt, plenty_of_memory);
  ASSERT_TRUE(linpack.has_value());
  ASSERT_TRUE(memory.has_value());
  parts.push_back(std::move(*linpack));
  parts.push_back(std::move(*memory));

  WorkControl control;
  std::atomic<bool> memory_written{false};
  Faults faults;
  faults.linpack_solution = [&](std::span<double> solution) {
    while (!memory_written.load()) std::this_thread::yield();
    solution[0] += 1.0;
  };
  faults.memory_after_write = [&](std::span<std::uint64_t>) {
    memory_written.store(true);
    while (!control.stopping()) std::this_thread::yield();
    throw std::runtime_error("memory part broke");
  };
  auto outcome = mixed_with_faults(std::move(parts), control, faults);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Une charge simultan\u00e9e a \u00e9t\u00e9 interrompue.");
  EXPECT_EQ(control.verified.load(), 0u);
}

TEST(Mixed, RunsAnyWorkloadsSideBySide) {
  // Two LINPACK parts: both must complete a solve before the run counts. A solve whose
  // solution reached the hook is checked and counted even when the run stops meanwhile, so the
  // run is stopped as soon as the second part reaches the hook.
  std::vector<Workload> parts;
  for (int part = 0; part < 2; ++part) {
    auto linpack = Workload::prepare(Kind::linpack, 1, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(linpack.has_value());
    parts.push_back(std::move(*linpack));
  }
  WorkControl control;
  std::mutex solved_mutex;
  std::set<std::thread::id> solved_by;
  Faults faults;
  faults.linpack_solution = [&](std::span<double>) {
    const std::lock_guard lock(solved_mutex);
    solved_by.insert(std::this_thread::get_id());
    if (solved_by.size() == 2) control.request_stop();
  };
  Watchdog watchdog(control, std::chrono::seconds(60));
  ASSERT_TRUE(mixed_with_faults(std::move(parts), control, faults).has_value());
  EXPECT_FALSE(watchdog.finish());
  EXPECT_EQ(solved_by.size(), 2u);
  EXPECT_EQ(control.verified.load(), 1u);
}

}  // namespace
}  // namespace zirtavo::workload
