/*
 * Runs the built program on tables of argument lists and compares exit status, standard output and
 * standard error with what each list should give. A success is status 0 with text on standard
 * output alone; a refusal is status 2 with nothing on standard output. Rows that need only
 * substring matches go through check(), while the usage and validation tables have loops of their
 * own, with a looser and a stricter match on the error text. Each row is a separate run of the
 * program, so rows do not depend on their order.
 */
#include <gtest/gtest.h>

#include "run_binary.hpp"

namespace zirtavo::testing {
namespace {

// The meaning of an empty string noted on the fields is applied by check() only. The loops that
// read the table themselves search for the text, and an empty text is found in any output.
struct Case {
  std::vector<std::string> arguments;
  int status;
  std::string out_contains;  // empty: standard output must be empty
  std::string err_contains;  // empty: standard error must be empty
};

void check(const Case& c) {
  std::string line;
  // The brackets keep empty arguments visible in a failure message: a missing value typed as ""
  // shows as [--seconds] [].
  for (const auto& argument : c.arguments) line += "[" + argument + "] ";
  const Outcome outcome = run_binary(c.arguments);
  EXPECT_EQ(outcome.status, c.status) << line << "\nout: " << outcome.out << "\nerr: " << outcome.err;
  if (c.out_contains.empty()) {
    EXPECT_EQ(outcome.out, "") << line;
  } else {
    EXPECT_NE(outcome.out.find(c.out_contains), std::string::npos) << line << "\nout: " << outcome.out;
  }
  if (c.err_contains.empty()) {
    EXPECT_EQ(outcome.err, "") << line;
  } else {
    EXPECT_NE(outcome.err.find(c.err_contains), std::string::npos) << line << "\nerr: " << outcome.err;
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  // The version rows hold the number literally, so they have to change together with the program's
  // version.
  const Case cases[] = {
      {{"--version"}, 0, "zirtavo-check 0.6.2\n", ""},
      {{"-V"}, 0, "zirtavo-check 0.6.2\n", ""},
      {{"--help"}, 0, "Offline hardware stress tests and verified workloads", ""},
      {{"-h"}, 0, "Run an ordered list of tests from a JSON file", ""},
      {{"help"}, 0, "Show hardware inventory and temperature sensors", ""},
      {{"help", "run"}, 0, "--max-temp-c MAX_TEMP_C", ""},
      {{"run", "--help"}, 0, "Write a versioned JSON report to a new file", ""},
      {{"ui", "--help"}, 0, "Loopback port (0 chooses an available port)", ""},
      {{"ui", "-h"}, 0, "Open the Microsoft installer catalogue first", ""},
      {{"check", "--help"}, 0, "Emit live JSON lines on stderr", ""},
      {{"storage-list", "--help"}, 0, "List the files and folders in a directory, sorted by total size", ""},
  };
  for (const auto& c : cases) check(c);
}

TEST(CommandLine, SubcommandsAreListedInHelpOrder) {
  const Outcome outcome = run_binary({"--help"});
  const char* order[] = {"ui", "storage-list", "info", "check", "run", "suite"};
  std::size_t last = 0;
  for (const char* name : order) {
    // The two spaces before and the one after tie the match to a name in the indented list, so a
    // "run" inside a longer word does not count.
    const auto at = outcome.out.find(std::string("  ") + name + " ");
    // Has to stop the test: npos is the largest size_t, so it would pass the order check below and
    // then make every later name fail.
    ASSERT_NE(at, std::string::npos) << name << "\n" << outcome.out;
    EXPECT_GT(at, last) << name;
    last = at;
  }
}

TEST(CommandLine, UsageErrorsExitTwoOnStandardError) {
  // Numbers sit just past what their type holds: 18446744073709551616 is 2^64, one more than a
  // 64-bit unsigned integer can store, and 65536 is one more than the highest port. An empty last
  // field means that the wording is left open.
  const Case cases[] = {
      {{"frobnicate"}, 2, "", "frobnicate"},
      {{"info", "--verbose"}, 2, "", "--verbose"},
      {{"run"}, 2, "", "KIND"},
      {{"run", "CPU"}, 2, "", "CPU"},
      {{"run", "cpu_ram"}, 2, "", "cpu_ram"},
      {{"run", "cpu", "--seconds"}, 2, "", "--seconds"},
      {{"run", "cpu", "--seconds", "-1"}, 2, "", ""},
      {{"run", "cpu", "--seconds", "ten"}, 2, "", "ten"},
      {{"run", "cpu", "--seconds", "18446744073709551616"}, 2, "", "18446744073709551616"},
      {{"run", "cpu", "--seconds", "0x10"}, 2, "", "0x10"},
      {{"run", "cpu", "--seconds", ""}, 2, "", ""},
      {{"run", "cpu", "--threads", "-2"}, 2, "", ""},
      {{"run", "memory", "--mib", "1.5"}, 2, "", "1.5"},
      {{"run", "cpu", "--max-temp-c", "hot"}, 2, "", "hot"},
      {{"ui", "--port", "70000"}, 2, "", "70000"},
      {{"ui", "--port", "65536"}, 2, "", "65536"},
      {{"check", "--events", "yes"}, 2, "", "yes"},
      {{"run", "cpu", "--events", "extra"}, 2, "", "extra"},
      {{"run", "-V"}, 2, "", ""},
      {{""}, 2, "", ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& argument : c.arguments) line += "[" + argument + "] ";
    const Outcome outcome = run_binary(c.arguments);
    EXPECT_EQ(outcome.status, 2) << line << "\nerr: " << outcome.err;
    EXPECT_EQ(outcome.out, "") << line;
    // Needed for the rows without expected text, because the search below finds an empty string at
    // position 0 even in empty output.
    EXPECT_FALSE(outcome.err.empty()) << line;
    EXPECT_NE(outcome.err.find(c.err_contains), std::string::npos) << line << "\nerr: " << outcome.err;
  }
}

TEST(CommandLine, UnexpectedArgumentsAreListedAsTypedAndPositionalsOnce) {
  Outcome outcome = run_binary({"run", "cpu", "extra1", "extra2"});
  EXPECT_EQ(outcome.status, 2);
  // rfind with position 0 can match only at the very start, which makes this a prefix test; the
  // usage text may follow.
  EXPECT_EQ(outcome.err.rfind("The following arguments were not expected: extra1 extra2\n", 0), 0u) << outcome.err;
  // 80 is taken as the value of --port, so only 90 and 100 are left over, reported in typed order
  // although --no-open stands between them.
  outcome = run_binary({"ui", "--port", "80", "90", "--no-open", "100"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err.rfind("The following arguments were not expected: 90 100\n", 0), 0u) << outcome.err;

  const struct {
    const char* command;
    const char* positional;
  } helps[] = {{"run", "  KIND REQUIRED"}, {"suite", "  PROFILE REQUIRED"}, {"storage-list", "  DIRECTORY REQUIRED"}};
  for (const auto& help : helps) {
    outcome = run_binary({help.command, "--help"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find(help.positional), std::string::npos) << outcome.out;
    // Cuts the bare name out of the expected text: in "  KIND REQUIRED" the next space after
    // position 2 is at 6, so 4 characters are taken, "KIND". The help must then not contain "KIND
    // KIND".
    const std::string name = std::string(help.positional).substr(2, std::string(help.positional).find(' ', 2) - 2);
    EXPECT_EQ(outcome.out.find(name + " " + name), std::string::npos) << outcome.out;
  }
}

TEST(CommandLine, NoSubcommandIsAUsageError) {
  const Outcome outcome = run_binary({"--events"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
}

TEST(CommandLine, ValidationFailuresUseTheErrorLine) {
  // These values parse as numbers and are refused by the range checks afterwards, hence the
  // program's own error line. 0 and 86401 lie one step outside 1 to 86400, and 19.99 just under
  // 20. The size of 64 is within the range but is given to a kind that takes none, which yields
  // the same message. The threads text stops before the upper limit, which the prefix match leaves
  // open.
  const Case cases[] = {
      {{"run", "cpu", "--seconds", "0"}, 2, "", "zirtavo-check: Test duration must be between 1 and 86400 seconds\n"},
      {{"run", "cpu", "--seconds", "86401"}, 2, "", "zirtavo-check: Test duration must be between 1 and 86400 seconds\n"},
      {{"run", "memory", "--mib", "0"}, 2, "", "zirtavo-check: Memory and storage sizes must be between 1 and 1048576 MiB\n"},
      {{"run", "cpu", "--mib", "64"}, 2, "", "zirtavo-check: Memory and storage sizes must be between 1 and 1048576 MiB\n"},
      {{"run", "cpu", "--threads", "0"}, 2, "", "zirtavo-check: CPU threads must be between 1 and "},
      {{"run", "memory", "--directory", "/tmp"}, 2, "", "zirtavo-check: The directory option applies to storage only\n"},
      {{"run", "cpu", "--max-temp-c", "NaN"}, 2, "", "zirtavo-check: The CPU temperature limit must be between 20 and 110 \u00B0C\n"},
      {{"run", "cpu", "--max-temp-c", "inf"}, 2, "", "zirtavo-check: The CPU temperature limit must be between 20 and 110 \u00B0C\n"},
      {{"run", "cpu", "--max-temp-c", "1e50"}, 2, "", "zirtavo-check: The CPU temperature limit must be between 20 and 110 \u00B0C\n"},
      {{"run", "cpu", "--max-temp-c", "19.99"}, 2, "", "zirtavo-check: The CPU temperature limit must be between 20 and 110 \u00B0C\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run_binary(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind(c.err_contains, 0), 0u) << outcome.err;
  }
}

}  // namespace
}  // namespace zirtavo::testing
