// Locking the slices in RAM where the system allows it, and running unlocked,
// saying why, where it refuses: an ordinary user under a small locked-memory
// limit.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "workload/memory_stress.hpp"

namespace zirtavo::workload {
namespace {

constexpr std::uint64_t mib = 1 << 20;

// The sanitizers replace mlock with a call that does nothing and always succeeds, so a refusal
// cannot be seen in their builds.
constexpr bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

MemoryStressPlan plan() {
  MemoryStressPlan plan;
  plan.threads = 2;
  plan.bytes = 8 * mib;
  plan.passes = 1;
  plan.total_memory_bytes = 16 * 1024 * mib;
  return plan;
}

TEST(MemoryStressLock, AsRootTheSlicesAreLocked) {
  if (geteuid() != 0) GTEST_SKIP() << "locking without a limit needs root";
  auto stress = MemoryStress::prepare(plan());
  ASSERT_TRUE(stress.has_value()) << stress.error();
  EXPECT_TRUE(stress->locked());
  EXPECT_FALSE(stress->lock_refusal().has_value());
  WorkControl control;
  EXPECT_TRUE(stress->run(control).has_value());
}

TEST(MemoryStressLock, RefusedLockingRunsUnlockedAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping to nobody needs root";
  if (sanitized()) GTEST_SKIP() << "the sanitizers' mlock never refuses";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 64 KiB may be locked, far less than one 4 MiB slice.
    const rlimit limit{64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) _exit(100);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(101);
    const int status = [] {
      auto stress = MemoryStress::prepare(plan());
      if (!stress) return 1;
      if (stress->locked()) return 2;
      if (stress->lock_refusal() != std::optional<std::string>("Cannot allocate memory")) return 3;
      WorkControl control;
      if (!stress->run(control)) return 4;
      if (stress->record().passes != 1 || control.verified.load() != stress->minimum()) return 5;
      return 0;
    }();
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zirtavo::workload
