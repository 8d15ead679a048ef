// A stuck bit forced from outside the process while the full-memory test runs
// for real: a second process holds one bit of one word at 1 through
// /proc/<pid>/mem, as a failing cell would, and the test must find the word and
// read it wrong again.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "workload/memory_stress.hpp"

namespace zirtavo::workload {
namespace {

constexpr std::uint64_t mib = 1 << 20;

// Runs in the forked child: only system calls until it is killed.
[[noreturn]] void hold_bit(pid_t target, std::uintptr_t address, std::uint64_t bit, int ready) {
  char path[64];
  const std::string text = "/proc/" + std::to_string(target) + "/mem";
  std::copy(text.begin(), text.end(), path);
  path[text.size()] = '\0';
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) _exit(3);
  bool told = false;
  for (;;) {
    std::uint64_t word = 0;
    if (pread(fd, &word, sizeof word, static_cast<off_t>(address)) != sizeof word) _exit(4);
    if ((word & bit) == 0) {
      word |= bit;
      if (pwrite(fd, &word, sizeof word, static_cast<off_t>(address)) != sizeof word) _exit(5);
    }
    if (!told) {
      told = true;
      const char byte = 1;
      if (write(ready, &byte, 1) != 1) _exit(6);
    }
  }
}

TEST(MemoryStressOutside, ABitHeldByAnotherProcessIsFoundAndStillWrong) {
  MemoryStressPlan plan;
  plan.threads = 2;
  plan.bytes = 8 * mib;
  plan.passes = 1;
  plan.total_memory_bytes = 16 * 1024 * mib;
  plan.lock = false;
  auto stress = MemoryStress::prepare(plan);
  ASSERT_TRUE(stress.has_value()) << stress.error();
  // Word 1000 of slice 1, bit 5.
  const std::size_t word = 1000;
  const std::uint64_t bit = std::uint64_t{1} << 5;
  const auto address = reinterpret_cast<std::uintptr_t>(stress->slice_addresses()[1]) + word * 8;
  const pid_t self = getpid();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) hold_bit(self, address, bit, ready[1]);
  close(ready[1]);
  // The bit is held before the run starts.
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  WorkControl control;
  auto outcome = stress->run(control);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Killed, or ended when the memory it wrote into was given back at the end of
  // the run.
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 4)) << status;

  ASSERT_FALSE(outcome.has_value());
  const auto& errors = stress->record().errors;
  ASSERT_FALSE(errors.empty());
  const std::uint64_t offset = (stress->slice_bytes() / 8 + word) * 8;
  for (const StressError& error : errors) {
    EXPECT_EQ(error.offset, offset);
    EXPECT_EQ(error.thread, 1u);
    EXPECT_NE(error.read & bit, 0u);
    EXPECT_EQ(error.expected & bit, 0u);
  }
  // The address pattern or its complement has bit 5 clear in that word, so the
  // first pass finds it at once; the bit reads wrong again a moment later.
  EXPECT_TRUE(errors.front().phase == StressPhase::address || errors.front().phase == StressPhase::address_complement);
  EXPECT_EQ(errors.front().reread, Reread::still_wrong);
  EXPECT_TRUE(
      std::all_of(errors.begin(), errors.end(), [](const StressError& e) { return e.reread != Reread::right_again; }));
  // As root the physical address of the word is known.
  if (geteuid() == 0) {
    ASSERT_TRUE(errors.front().physical_address.has_value());
    EXPECT_EQ(*errors.front().physical_address % 4096, (address % 4096));
  }
}

}  // namespace
}  // namespace zirtavo::workload
