// Each disk of `info --hardware` carries its health. This machine's disks cannot answer SMART
// commands (a virtual disk here; Wine has no storage protocol queries), so each one must say
// "Inconnu" with its reason rather than a guess; the emulated disks of tests/vm/ prove the
// readings themselves.

#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "hardware/hardware.hpp"
#include "report/hardware_reader.hpp"
#include "run_binary.hpp"

namespace zirtavo::testing {
namespace {

TEST(DiskHealthInfo, EveryDiskSaysItsHealthOrWhyNot) {
  const Outcome outcome = run_binary({"info", "--hardware"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto parsed = json::parse(outcome.out);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const auto record = read_hardware(*parsed);
  ASSERT_TRUE(record.has_value()) << record.error();
  ASSERT_FALSE(record->disks.empty()) << outcome.out;
  for (const auto& disk : record->disks) {
    ASSERT_TRUE(disk.health.has_value()) << disk.name;
    const auto& health = *disk.health;
    ASSERT_FALSE(health.reasons.empty()) << disk.name;
    for (const auto& reason : health.reasons) EXPECT_FALSE(reason.empty()) << disk.name;
    if (health.protocol == "none") {
      EXPECT_EQ(health.verdict, hardware::HealthVerdict::unknown) << disk.name;
    }
    if (windows_binary()) {
      // Wine answers no SMART command and no storage protocol query.
      EXPECT_EQ(health.verdict, hardware::HealthVerdict::unknown) << disk.name;
      EXPECT_EQ(health.protocol, "none") << disk.name;
    } else if (disk.bus == "virtio") {
      EXPECT_EQ(health.reasons, std::vector<std::string>{"disque virtuel sans données SMART"});
    }
  }
}

}  // namespace
}  // namespace zirtavo::testing
