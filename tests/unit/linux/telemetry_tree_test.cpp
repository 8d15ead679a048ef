// Telemetry over a whole Linux machine tree (fake /proc and /sys).

#include <gtest/gtest.h>

#include "driver/monitor.hpp"
#include "support/system_fakes.hpp"
#include "telemetry/telemetry.hpp"

namespace zirtavo::testing {
namespace {

TEST(Collect, OverTheAmdDesktop) {
  auto probed = monitor(fixture("amd-desktop"));
  ASSERT_TRUE(probed.has_value()) << probed.error();
  const auto readings = telemetry::collect(*probed->snapshot, probed->components.get());
  // 1 load, 1 CPU temperature, 2 memory, 12 cores, 1 clock, 12 components.
  ASSERT_EQ(readings.size(), 29u);
  EXPECT_EQ(readings[1].value, 68.25);
  // 32792924 kB total, 26214400 kB available: 6578524 kB used, 20.06 % of the total, 6424.34 MiB.
  EXPECT_DOUBLE_EQ(readings[2].value, 20.060803361115344);
  EXPECT_EQ(readings[3].value, 6424.33984375);
  EXPECT_EQ(readings[15].id, "cpu.core.11");
  EXPECT_EQ(readings[15].name, "Cœur logique 11");
  // Three processors at 3600 MHz and nine at 2200 MHz.
  EXPECT_EQ(readings[16].id, "cpu.clock");
  EXPECT_EQ(readings[16].value, 2550.0);
  EXPECT_EQ(readings[19].group, "gpu");
  EXPECT_EQ(readings[24].id, "temperature.it8686 temp3");
  EXPECT_EQ(readings[24].value, -128.0);
  EXPECT_EQ(readings[28].id, "temperature.amdgpu mem");
}

}  // namespace
}  // namespace zirtavo::testing
