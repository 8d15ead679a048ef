/*
 * Checks the processor and memory figures read from a folder laid out like the root of a Linux
 * system, with its own proc and sys. Each test opens a snapshot on such a tree, calls the refresh
 * for the figures it wants, and only then reads them. Opening already needs the processor counters
 * in proc/stat and finds the processors; memory, clock and load stay at zero until their own
 * refresh. Load also needs two refreshes with counters that moved in between, so those tests
 * rewrite the files while the snapshot is open.
 */
#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/system_fakes.hpp"
#include "support/fixture_tree.hpp"

namespace zirtavo::testing {
namespace {

// Opens a snapshot or records the failure and returns null. A failed EXPECT does not end the test,
// so callers check for null with ASSERT_NE before they use the result.
std::unique_ptr<platform::SystemSnapshot> open(const std::filesystem::path& root) {
  auto snapshot = platform::open_system_snapshot(root);
  EXPECT_TRUE(snapshot.has_value()) << snapshot.error();
  return snapshot ? std::move(*snapshot) : nullptr;
}

TEST(SystemSnapshot, ReadsProcessorsAndMemoryOfEachMachine) {
  struct Case {
    std::string machine;
    std::size_t processors;
    std::string brand;
    std::vector<std::uint64_t> mhz;  // cpufreq's kHz, or /proc/cpuinfo's MHz, rounded
    std::uint64_t total;             // MemTotal kB x 1024
    std::uint64_t available;         // MemAvailable kB x 1024
  };
  // The ull suffix matters: 16303284 kB is 16694562816 bytes, which does not fit in 32 bits.
  const Case cases[] = {
      {"intel-desktop", 4, "Intel(R) Pentium(R) Gold G6400 CPU @ 4.00GHz", {4000, 4000, 800, 1200},
       16303284ull * 1024, 12000000ull * 1024},
      {"amd-desktop", 12, "AMD Ryzen 5 1600X Six-Core Processor",
       {3600, 2200, 2200, 3600, 2200, 2200, 3600, 2200, 2200, 2200, 2200, 2200}, 32792924ull * 1024,
       26214400ull * 1024},
      // No cpufreq in this virtual machine: the clock comes from "cpu MHz" (2245.780, 2245.781).
      {"small-vm", 2, "AMD EPYC", {2246, 2246}, 24683612ull * 1024, 24442012ull * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    auto snapshot = open(fixture(c.machine));
    ASSERT_NE(snapshot, nullptr);
    // Nothing is measured before its refresh.
    EXPECT_EQ(snapshot->total_memory_bytes(), 0u);
    // The processors are listed as soon as the snapshot is open; only their figures are missing.
    EXPECT_EQ(snapshot->processors().at(0).frequency_mhz, 0u);
    snapshot->refresh_memory();
    snapshot->refresh_cpu_frequency();
    snapshot->refresh_cpu_usage();
    // An ASSERT, because the loop below indexes up to the expected count and would run past the
    // end of a shorter list.
    ASSERT_EQ(snapshot->processors().size(), c.processors);
    for (std::size_t i = 0; i < c.processors; ++i) {
      EXPECT_EQ(snapshot->processors()[i].brand, c.brand);
      EXPECT_EQ(snapshot->processors()[i].frequency_mhz, c.mhz[i]) << "processor " << i;
      // One reading of the counters gives no interval to measure a load over.
      EXPECT_EQ(snapshot->processors()[i].usage_percent, 0.0f);
    }
    EXPECT_EQ(snapshot->global_cpu_usage(), 0.0f);
    EXPECT_EQ(snapshot->total_memory_bytes(), c.total);
    EXPECT_EQ(snapshot->available_memory_bytes(), c.available);
  }
}

TEST(SystemSnapshot, LoadIsTheBusyShareOfTheTicksBetweenRefreshes) {
  FixtureTree tree(fixture("small-vm"));
  tree.write("proc/stat",
             "cpu  1000 0 100 8000 100 0 0 0 0 0\n"
             "cpu0 500 0 50 4000 50 0 0 0 0 0\n"
             "cpu1 500 0 50 4000 50 0 0 0 0 0\n");
  auto snapshot = open(tree.root());
  ASSERT_NE(snapshot, nullptr);
  // The first reading only sets the baseline that the next one is subtracted from.
  snapshot->refresh_cpu_usage();
  // cpu0: 60 user + 15 system + 5 irq busy, 20 idle + 0 iowait: 80 %.
  // cpu1: 10 user busy, 80 idle + 10 iowait idle: 10 %.
  // whole: 70 + 15 + 5 = 90 busy out of 200: 45 %.
  tree.write("proc/stat",
             "cpu  1070 0 115 8100 110 5 0 0 0 0\n"
             "cpu0 560 0 65 4020 50 5 0 0 0 0\n"
             "cpu1 510 0 50 4080 60 0 0 0 0 0\n");
  // Each processor has moved by 100 ticks and the whole by 200, so the shares are taken over these
  // differences and not over the totals since boot.
  snapshot->refresh_cpu_usage();
  EXPECT_FLOAT_EQ(snapshot->processors()[0].usage_percent, 80.0f);
  EXPECT_FLOAT_EQ(snapshot->processors()[1].usage_percent, 10.0f);
  EXPECT_FLOAT_EQ(snapshot->global_cpu_usage(), 45.0f);

  // Counters that did not move keep the last figures instead of dividing by zero.
  snapshot->refresh_cpu_usage();
  EXPECT_FLOAT_EQ(snapshot->processors()[0].usage_percent, 80.0f);
  EXPECT_FLOAT_EQ(snapshot->global_cpu_usage(), 45.0f);

  // A processor missing from the counters (taken offline) keeps its last figure while the
  // others move on: cpu0 all idle now.
  tree.write("proc/stat",
             "cpu  1070 0 115 8200 110 5 0 0 0 0\n"
             "cpu0 560 0 65 4120 50 5 0 0 0 0\n");
  // Since the last reading cpu0 gained 100 ticks, all idle (4020 to 4120), and so did the whole
  // line (8100 to 8200): 0 busy out of 100 for both.
  snapshot->refresh_cpu_usage();
  EXPECT_FLOAT_EQ(snapshot->processors()[0].usage_percent, 0.0f);
  EXPECT_FLOAT_EQ(snapshot->processors()[1].usage_percent, 10.0f);
  EXPECT_FLOAT_EQ(snapshot->global_cpu_usage(), 0.0f);
}

// Files changed after a refresh must not show until the next one, so figures read between two
// refreshes belong to the same moment.
TEST(SystemSnapshot, MemoryAndFrequencyFollowTheirRefreshesOnly) {
  FixtureTree tree(fixture("intel-desktop"));
  auto snapshot = open(tree.root());
  ASSERT_NE(snapshot, nullptr);
  snapshot->refresh_memory();
  snapshot->refresh_cpu_frequency();
  tree.write("proc/meminfo", "MemTotal:       16303284 kB\nMemFree:  100 kB\nMemAvailable:    1000 kB\n");
  tree.write("sys/devices/system/cpu/cpu2/cpufreq/scaling_cur_freq", "4000000\n");
  // The files already hold the new values, but the snapshot still gives those of its last refresh.
  EXPECT_EQ(snapshot->available_memory_bytes(), 12000000ull * 1024);
  EXPECT_EQ(snapshot->processors()[2].frequency_mhz, 800u);
  snapshot->refresh_memory();
  snapshot->refresh_cpu_frequency();
  // MemAvailable wins when both lines are there: taking MemFree would give 100 kB here instead of
  // 1000 kB.
  EXPECT_EQ(snapshot->available_memory_bytes(), 1000ull * 1024);
  // cpufreq counts in kHz: 4000000 becomes 4000 MHz.
  EXPECT_EQ(snapshot->processors()[2].frequency_mhz, 4000u);
}

TEST(SystemSnapshot, MalformedFilesLeaveFiguresAtZeroOrTheirFallback) {
  struct Case {
    std::string name;
    std::string meminfo;
    std::string scaling_cur_freq;  // of cpu0 in the Intel tree
    std::uint64_t total;
    std::uint64_t available;
    std::uint64_t mhz;
  };
  // In the garbage case neither line holds a usable number and there is no MemFree to fall back
  // on, so both figures are 0. The -5 must not wrap round to a huge unsigned value.
  const Case cases[] = {
      // Kernels before 3.14 have no MemAvailable: free memory stands for it.
      {"old kernel", "MemTotal: 2048 kB\nMemFree: 1024 kB\n", "4000000\n", 2048 * 1024, 1024 * 1024, 4000},
      {"garbage", "MemTotal: lots kB\nMemAvailable: -5 kB\n", "fast\n", 0, 0, 4000},
      {"empty", "", "", 0, 0, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the files written for one do not carry over to the next.
    FixtureTree tree(fixture("intel-desktop"));
    tree.write("proc/meminfo", c.meminfo);
    tree.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", c.scaling_cur_freq);
    auto snapshot = open(tree.root());
    ASSERT_NE(snapshot, nullptr);
    snapshot->refresh_memory();
    snapshot->refresh_cpu_frequency();
    EXPECT_EQ(snapshot->total_memory_bytes(), c.total);
    EXPECT_EQ(snapshot->available_memory_bytes(), c.available);
    // An unreadable cpufreq value falls back to /proc/cpuinfo's "cpu MHz" (4000.000).
    EXPECT_EQ(snapshot->processors()[0].frequency_mhz, c.mhz);
  }
}

TEST(SystemSnapshot, ProcessorsAreKnownFromTheirCountersWithoutCpuinfo) {
  FixtureTree tree(fixture("small-vm"));
  // Removed before opening, so the two processors can only come from the cpu0 and cpu1 lines of
  // proc/stat. This machine has no cpufreq either, which leaves no source for the clock: it stays
  // 0, and the brand stays empty.
  std::filesystem::remove(tree.root() / "proc/cpuinfo");
  auto snapshot = open(tree.root());
  ASSERT_NE(snapshot, nullptr);
  snapshot->refresh_cpu_frequency();
  ASSERT_EQ(snapshot->processors().size(), 2u);
  EXPECT_EQ(snapshot->processors()[0].brand, "");
  EXPECT_EQ(snapshot->processors()[0].frequency_mhz, 0u);
}

TEST(SystemSnapshot, OpeningFailsWithoutProcessorCounters) {
  FixtureTree empty;
  const auto missing = platform::open_system_snapshot(empty.root());
  ASSERT_FALSE(missing.has_value());
  // The message must name the file as well as the system's reason, so that a user can tell what is
  // missing.
  EXPECT_NE(missing.error().find("proc/stat"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  // Now the file exists and can be read, but it has no cpu line: a snapshot without processors is
  // refused too.
  empty.write("proc/stat", "intr 5 0 0\nctxt 12\n");
  EXPECT_FALSE(platform::open_system_snapshot(empty.root()).has_value());
}

}  // namespace
}  // namespace zirtavo::testing
