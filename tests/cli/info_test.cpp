/*
 * Runs the real executable's `info` and `run` commands and compares exit status, standard output
 * and standard error with the expected text. The expected processor count comes from `sysconf` and
 * the thread limit from `affinity()`, so neither is tied to one machine.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "run_binary.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo::testing {
namespace {

TEST(Info, PrintsTheHostAsOneIndentedDocument) {
  const Outcome outcome = run_binary({"info"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_EQ(outcome.out.back(), '\n');
  EXPECT_EQ(outcome.out.rfind("{\n  \"os\": ", 0), 0u) << outcome.out;
  const char* keys[] = {"os", "architecture", "machine", "machine_architecture", "physical_cores", "volumes",
                        "graphics_adapters", "processor", "logical_processors", "available_threads",
                        "total_memory_bytes", "available_memory_bytes", "test_memory_budget_bytes", "sensors"};
  // The first key's match begins at the newline after the opening brace, offset 1, so it already
  // passes the check against 0.
  std::size_t last = 0;
  for (const char* key : keys) {
    // The newline and exactly two spaces match top-level keys only; deeper indentation does not
    // fit.
    const auto at = outcome.out.find(std::string("\n  \"") + key + "\": ");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_NE(outcome.out.find("\"architecture\": \"x86_64\""), std::string::npos);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_NE(outcome.out.find("\"logical_processors\": " + std::to_string(processors) + ",\n"), std::string::npos)
      << outcome.out;
}

TEST(Info, AFailedWriteIsTheErrorLineWithTheWritersText) {
  // Linux fails each write to /dev/full with ENOSPC, whose text the error line must carry.
  const Outcome outcome = run_binary({"info"}, {.standard_output = "/dev/full"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "zirtavo-check: No space left on device\n");
}

TEST(Info, RunValidatesThreadsAgainstTheAvailableThreads) {
  const std::size_t available = affinity();
  ASSERT_GT(available, 0u);
  // One above the limit is the smallest count to refuse: with 8 available, 9 is asked for.
  const Outcome outcome = run_binary({"run", "cpu", "--threads", std::to_string(available + 1)});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "zirtavo-check: CPU threads must be between 1 and " + std::to_string(available) + "\n");
}

}  // namespace
}  // namespace zirtavo::testing
