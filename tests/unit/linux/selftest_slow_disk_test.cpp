// The self-test on a machine too busy for its short runs: a clean run that a slow disk keeps
// from finishing one verification pass proves nothing either way, and is given more time
// instead of failing the self-test.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "forced_file_calls.hpp"
#include "selftest/selftest.hpp"
#include "support/desktop_snapshot.hpp"
#include "support/scratch_folder.hpp"

namespace zirtavo {
namespace {

// The first flush of the storage test's file takes longer than the self-test's usual run.
std::atomic<int> flushes{0};

int first_flush_slow(int fd) {
  if (flushes.fetch_add(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return ::fsync(fd);
}

TEST(SelfTestOnABusyMachine, ACleanRunKeptFromOnePassByASlowDiskIsGivenMoreTimeAndTheFaultStillCaught) {
  testing::Scratch scratch("zirtavo-selftest-slow-");
  testing::DesktopSnapshot snapshot;
  testing::ForcedFileCalls forced;
  flushes = 0;
  platform::file_calls().fsync = first_flush_slow;
  std::atomic<bool> cancel{false};
  SelfTestOptions options;
  options.directory = scratch.path;
  options.verifiers = {Verifier::storage};
  const SelfTestResult result = run_selftest(options, snapshot, cancel);
  ASSERT_EQ(result.verifiers.size(), 1u);
  const VerifierProof& proof = result.verifiers[0];
  EXPECT_GE(flushes.load(), 2) << "the slow flush was never reached";
  ASSERT_TRUE(proof.clean.has_value());
  EXPECT_EQ(proof.clean->status, Status::passed) << proof.reason;
  EXPECT_EQ(proof.proof, Proof::passed) << proof.reason;
  EXPECT_TRUE(proof.detected);
  EXPECT_EQ(proof.located, std::optional<bool>(true));
  EXPECT_TRUE(result.passed());
}

}  // namespace
}  // namespace zirtavo
