// The Windows hardware sources on the machine that runs the test (Wine here): the firmware
// table provider and the storage queries answer within their deadline, whatever they give, and
// what they give makes a valid record.

#include <gtest/gtest.h>

#include <chrono>

#include "core/json_text.hpp"
#include "hardware/hardware.hpp"
#include "platform/hardware_sources.hpp"

namespace zirtavo {
namespace {

TEST(HardwareSourcesWindows, AnswerWithinTheirDeadline) {
  const auto started = std::chrono::steady_clock::now();
  const auto sources = platform::open_hardware_sources("/", std::chrono::milliseconds(1500));
  const auto firmware = sources->firmware();
  const auto drives = sources->drives();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  if (firmware.tables) {
    EXPECT_TRUE(firmware.tables->entry_point.empty());
    EXPECT_TRUE(firmware.tables->major.has_value());
  } else {
    EXPECT_FALSE(firmware.tables_error.empty());
  }
  for (const auto& drive : drives) EXPECT_EQ(drive.name.rfind("\\\\.\\PhysicalDrive", 0), 0u) << drive.name;
  const auto record = hardware::assemble(firmware, drives, std::nullopt, "-", true);
  const auto text = json::dump(hardware::to_json(record), json::Layout::indented);
  EXPECT_TRUE(json::is_valid_utf8(text));
  EXPECT_NE(record.source, "dmi_id");  // Windows has no identity strings apart from the tables
}

}  // namespace
}  // namespace zirtavo
