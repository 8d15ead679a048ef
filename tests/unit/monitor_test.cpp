/*
 * Opens a monitor on a fixture folder that takes the place of the system root, then takes samples
 * from it. monitor() returns a snapshot that is already refreshed, plus a component list that may
 * be null. sample() refreshes both again and joins them with the start time and the work counter
 * of a WorkControl. The refresh test therefore rewrites files between the two calls and expects
 * the new values.
 */
#include <gtest/gtest.h>

#include "driver/monitor.hpp"
#include "support/system_fakes.hpp"
#include "support/fixture_tree.hpp"

namespace zirtavo::testing {
namespace {

TEST(Monitor, OpensTheSnapshotRefreshedAndTheComponentsWhenThereAreAny) {
  auto intel = monitor(fixture("intel-desktop"));
  ASSERT_TRUE(intel.has_value()) << intel.error();
  // Memory is read in kB and reported in bytes, hence the factor 1024.
  EXPECT_EQ(intel->snapshot->available_memory_bytes(), 12000000ull * 1024);
  EXPECT_EQ(intel->snapshot->processors().at(2).frequency_mhz, 800u);
  ASSERT_NE(intel->components, nullptr);
  EXPECT_EQ(intel->components->components().size(), 8u);

  // No hwmon or thermal class at all: no list, and that is not a failure.
  auto vm = monitor(fixture("small-vm"));
  ASSERT_TRUE(vm.has_value()) << vm.error();
  EXPECT_EQ(vm->components, nullptr);

  // Missing sensors are tolerated above, but without proc/stat nothing can be opened, and the
  // error must name that file.
  FixtureTree empty;
  const auto failed = monitor(empty.root());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("proc/stat"), std::string::npos) << failed.error();
}

TEST(Sample, RefreshesEverythingAndReadsOneSample) {
  FixtureTree tree(fixture("intel-desktop"));
  auto probed = monitor(tree.root());
  ASSERT_TRUE(probed.has_value()) << probed.error();
  // Between the two refreshes every processor did 75 busy ticks out of 100.
  tree.write("proc/stat",
             "cpu  1354510 2311 402118 29874620 25117 0 11820 0 0 0\n"
             "cpu0 341077 540 101533 7462340 6120 0 7715 0 0 0\n"
             "cpu1 337636 612 100020 7471032 6302 0 1405 0 0 0\n"
             "cpu2 339019 577 100415 7469636 6410 0 1350 0 0 0\n"
             "cpu3 336778 582 100150 7471612 6285 0 1350 0 0 0\n");
  tree.write("proc/meminfo", "MemTotal:       16303284 kB\nMemAvailable:    8000000 kB\n");
  tree.write("sys/devices/platform/coretemp.0/hwmon/hwmon2/temp1_input", "88500\n");
  WorkControl control;
  control.add(1048576 * 3);
  // Starting 1500 ms in the past gives a known minimum elapsed time without sleeping; the upper
  // bound leaves a slow machine a full minute.
  const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  const Sample s = sample(*probed->snapshot, probed->components.get(), start, control);
  EXPECT_GE(s.elapsed_ms, 1500u);
  EXPECT_LT(s.elapsed_ms, 1500u + 60000u);
  EXPECT_FLOAT_EQ(s.cpu_percent, 75.0f);
  EXPECT_EQ(s.available_memory_bytes, 8000000ull * 1024);
  // The sensor file holds thousandths of a degree: 88500 becomes 88.5.
  EXPECT_EQ(s.cpu_temperature_c, 88.5f);
  EXPECT_EQ(s.verified_work, 3u * 1048576);
  ASSERT_FALSE(s.measurements.empty());
  EXPECT_EQ(s.measurements[0].id, "cpu.load");
  EXPECT_FLOAT_EQ(static_cast<float>(s.measurements[0].value), 75.0f);
  EXPECT_EQ(s.measurements[1].value, 88.5);
}

TEST(Sample, WithoutComponentsThereIsNoTemperature) {
  auto probed = monitor(fixture("small-vm"));
  ASSERT_TRUE(probed.has_value()) << probed.error();
  WorkControl control;
  const Sample s = sample(*probed->snapshot, nullptr, std::chrono::steady_clock::now(), control);
  EXPECT_EQ(s.cpu_temperature_c, std::nullopt);
  EXPECT_EQ(s.verified_work, 0u);
  std::vector<std::string> ids;
  for (const auto& reading : s.measurements) ids.push_back(reading.id);
  // The order is checked as well as the set: one entry per core, the clock last, and no
  // temperature entry in second place as on the machine with sensors.
  EXPECT_EQ(ids, (std::vector<std::string>{"cpu.load", "memory.load", "memory.used", "cpu.core.0", "cpu.core.1", "cpu.clock"}));
  EXPECT_EQ(s.measurements.back().value, 2246.0);
}

}  // namespace
}  // namespace zirtavo::testing
