/*
 * Builds a small SMBIOS table byte by byte and checks that physical addresses are traced to the
 * memory module behind them. The put helpers fill fields inside a structure, append adds the
 * structure and its strings to the table, and module_ranges reads the result back for module_at to
 * search. A range finds its module through the device handle, so the handles given to device and
 * mapped have to agree. One range breaks that agreement on purpose, and the second test cuts the
 * table short at every length.
 */
#include "hardware/memory_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zirtavo::hardware {
namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// Low byte first, as the table stores its numbers: 0x1100 becomes 00 11. It overwrites in place,
// so the vector must already hold both bytes.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  put16(out, at, static_cast<std::uint16_t>(value));
  put16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  put32(out, at, static_cast<std::uint32_t>(value));
  put32(out, at + 4, static_cast<std::uint32_t>(value >> 32));
}

void append(std::vector<std::uint8_t>& table, const std::vector<std::uint8_t>& formatted,
            const std::vector<std::string>& strings) {
  table.insert(table.end(), formatted.begin(), formatted.end());
  for (const auto& text : strings) {
    table.insert(table.end(), text.begin(), text.end());
    table.push_back(0);
  }
  // A structure without strings still ends in two zeros; without this one the reader could not
  // tell where the next structure starts.
  if (strings.empty()) table.push_back(0);
  table.push_back(0);
}

// A memory device (type 17, 0x28 bytes) with its locator and bank as strings 1 and 2.
std::vector<std::uint8_t> device(std::uint16_t handle) {
  std::vector<std::uint8_t> s(0x28, 0);
  s[0] = 17;
  s[1] = 0x28;
  put16(s, 2, handle);
  s[0x10] = 1;
  s[0x11] = 2;
  return s;
}

// A mapped range (type 20): in KiB, or in bytes through the extended fields.
std::vector<std::uint8_t> mapped(std::uint16_t handle, std::uint16_t device_handle, std::uint64_t first,
                                 std::uint64_t last, bool extended) {
  std::vector<std::uint8_t> s(0x23, 0);
  s[0] = 20;
  s[1] = 0x23;
  put16(s, 2, handle);
  // All ones in both 32-bit fields send the reader to the 64-bit byte addresses at 0x13 and 0x1B.
  // The short form keeps whole KiB only: a last address of 8 GiB - 1024 is stored as 8388607.
  if (extended) {
    put32(s, 4, 0xFFFFFFFFu);
    put32(s, 8, 0xFFFFFFFFu);
    put64(s, 0x13, first);
    put64(s, 0x1B, last);
  } else {
    put32(s, 4, static_cast<std::uint32_t>(first >> 10));
    put32(s, 8, static_cast<std::uint32_t>(last >> 10));
  }
  put16(s, 0x0C, device_handle);
  return s;
}

std::vector<std::uint8_t> two_module_table() {
  std::vector<std::uint8_t> table;
  append(table, device(0x1100), {"DIMM_A1", "BANK 0"});
  append(table, device(0x1101), {"DIMM_B1", "BANK 1"});
  // The first 8 GiB in KiB units (the last KiB counted whole), the next 8 GiB in bytes.
  append(table, mapped(0x1400, 0x1100, 0, 8 * gib - 1024, false), {});
  append(table, mapped(0x1401, 0x1101, 8 * gib, 16 * gib - 1, true), {});
  // A range whose device the table does not describe.
  append(table, mapped(0x1402, 0x1199, 16 * gib, 17 * gib - 1, true), {});
  append(table, {127, 4, 0xFF, 0xFF}, {});
  return table;
}

TEST(MemoryMap, AnAddressIsNamedByTheModuleItsRangeMapsTo) {
  const auto ranges = module_ranges(two_module_table());
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], (ModuleRange{0, 8 * gib - 1, "DIMM_A1", "BANK 0"}));
  EXPECT_EQ(ranges[1], (ModuleRange{8 * gib, 16 * gib - 1, "DIMM_B1", "BANK 1"}));
  struct Case {
    std::uint64_t address;
    std::optional<std::string> module;
  };
  // Both ends belong to a range, so 8 GiB - 1 is still DIMM_A1. 16 GiB lies in the range whose
  // handle 0x1199 matches no device, and 20 GiB lies in no range at all.
  const Case cases[] = {
      {0, "DIMM_A1 (BANK 0)"},       {5 * gib + 12345, "DIMM_A1 (BANK 0)"}, {8 * gib - 1, "DIMM_A1 (BANK 0)"},
      {8 * gib, "DIMM_B1 (BANK 1)"}, {16 * gib - 1, "DIMM_B1 (BANK 1)"},    {16 * gib, std::nullopt},
      {20 * gib, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(module_at(ranges, c.address), c.module) << c.address;
}

TEST(MemoryMap, ACutTableGivesTheRangesBeforeTheCut) {
  const auto whole = two_module_table();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const auto ranges = module_ranges(std::span(whole).first(size));
    EXPECT_LE(ranges.size(), 2u) << size;
  }
  // Cut inside the second device: the ranges, which come after the devices, are not reached.
  const std::size_t second_device = 0x28 + std::string("DIMM_A1").size() + std::string("BANK 0").size() + 3;
  // The second device starts at 40 + 7 + 6 + 3 = 56, the 3 being two string terminators and the
  // closing zero. The cut at 72 leaves 16 of its 40 bytes.
  const auto cut = module_ranges(std::span(whole).first(second_device + 0x10));
  EXPECT_TRUE(cut.empty());
}

}  // namespace
}  // namespace zirtavo::hardware
