/*
 * Turns the raw bytes of an SMBIOS structure table into address ranges, each tied to the locator
 * and bank of the module behind it, and answers lookups on them. One walk over the table gathers
 * the devices by handle and the mapped ranges apart; the two are joined once the walk is over. The
 * result owns its strings, so the table's bytes need not outlive the call.
 */
#include "hardware/memory_map.hpp"

#include <map>
#include <string_view>

#include "hardware/hardware.hpp"

namespace zirtavo::hardware {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// The `index`th string (from 1) of a structure's string set.
std::optional<std::string> string_at(std::string_view strings, std::uint8_t index) {
  if (index == 0) return std::nullopt;
  // Each turn drops one string and its NUL: over "A", NUL, "B", index 2 skips "A" and returns "B".
  // An index past the last string gives nothing.
  while (!strings.empty()) {
    const auto end = strings.find('\0');
    if (--index == 0) return shown_text(strings.substr(0, end));
    if (end == std::string_view::npos) break;
    strings.remove_prefix(end + 1);
  }
  return std::nullopt;
}

struct Device {
  std::optional<std::string> locator;
  std::optional<std::string> bank;
};

struct Mapped {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint16_t device = 0;
};

}  // namespace

std::vector<ModuleRange> module_ranges(std::span<const std::uint8_t> table) {
  std::map<std::uint16_t, Device> devices;
  std::vector<Mapped> mapped;
  std::size_t at = 0;
  while (at + 4 <= table.size()) {
    const std::uint8_t type = table[at];
    const std::size_t length = table[at + 1];
    // A length shorter than the 4-byte header, or running past the table, ends the walk; what was
    // gathered before it is still joined and returned.
    if (length < 4 || at + length > table.size()) break;
    const std::uint8_t* formatted = table.data() + at;
    // The string set runs to the first double NUL after the formatted part.
    std::size_t end = at + length;
    while (end + 1 < table.size() && !(table[end] == 0 && table[end + 1] == 0)) ++end;
    const std::string_view strings(reinterpret_cast<const char*>(table.data()) + at + length,
                                   end > at + length ? end - (at + length) : 0);
    const std::uint16_t handle = le16(formatted + 2);
    if (type == 17 && length >= 0x12) {
      devices[handle] = Device{string_at(strings, formatted[0x10]), string_at(strings, formatted[0x11])};
    } else if (type == 20 && length >= 0x0E) {
      Mapped range;
      const std::uint32_t first_kib = le32(formatted + 0x04);
      const std::uint32_t last_kib = le32(formatted + 0x08);
      range.device = le16(formatted + 0x0C);
      if (first_kib == 0xFFFFFFFFu && length >= 0x23) {
        // The extended addresses, in bytes.
        range.first = le64(formatted + 0x13);
        range.last = le64(formatted + 0x1B);
      } else {
        // Both bounds count KiB and the last KiB is included whole: a last_kib of 0x7FFFFF gives
        // 0x1FFFFFFFF, the final byte of 8 GiB.
        range.first = std::uint64_t{first_kib} << 10;
        range.last = (std::uint64_t{last_kib} << 10) | 0x3FF;
      }
      if (range.last >= range.first) mapped.push_back(range);
    } else if (type == 127) {
      break;
    }
    at = end + 2;
  }
  std::vector<ModuleRange> ranges;
  // The join waits for the whole walk because a range may stand in the table before the device its
  // handle names.
  for (const Mapped& range : mapped) {
    const auto device = devices.find(range.device);
    if (device == devices.end()) continue;
    ranges.push_back({range.first, range.last, device->second.locator, device->second.bank});
  }
  return ranges;
}

std::optional<std::string> module_at(const std::vector<ModuleRange>& ranges, std::uint64_t physical_address) {
  for (const ModuleRange& range : ranges) {
    // Both ends belong to the range, and the first range that holds the address decides the
    // answer.
    if (physical_address < range.first || physical_address > range.last) continue;
    if (!range.locator && !range.bank) return std::nullopt;
    if (!range.bank) return *range.locator;
    if (!range.locator) return *range.bank;
    return *range.locator + " (" + *range.bank + ")";
  }
  return std::nullopt;
}

}  // namespace zirtavo::hardware
