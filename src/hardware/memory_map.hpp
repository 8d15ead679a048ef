#pragma once
// Which memory module holds a physical address, as the firmware's tables map it: the memory
// devices (SMBIOS type 17) by their handles and the address ranges mapped to each of them
// (type 20). Bytes in, records out: the walk is bounded by the table and allocates only for
// the structures really present.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zirtavo::hardware {

// One range of physical addresses, [first, last], held by one module.
struct ModuleRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  // The module's locator and bank as the tables name them ("DIMM_A1", "BANK 0").
  std::optional<std::string> locator;
  std::optional<std::string> bank;

  bool operator==(const ModuleRange&) const = default;
};

// The ranges of a structure table (the table alone, without its entry point); those whose
// device the table does not describe are left out.
std::vector<ModuleRange> module_ranges(std::span<const std::uint8_t> table);

// The module holding `physical_address`, named "locator (bank)", or nothing when no range
// holds it.
std::optional<std::string> module_at(const std::vector<ModuleRange>& ranges, std::uint64_t physical_address);

}  // namespace zirtavo::hardware
