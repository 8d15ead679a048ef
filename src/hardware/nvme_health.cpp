// The NVMe SMART / Health Information log page (log identifier 0x02): 512
// bytes, little-endian fields, counters 128 bits wide, temperatures in kelvins.

#include <algorithm>

#include "hardware/smart_health.hpp"

namespace zirtavo::hardware {

namespace {

// Entry N describes bit N, with no gap: critical_warning_keys takes the array's size as the first
// reserved bit, so a new entry must extend the sequence.
constexpr CriticalWarningBit warning_bits[] = {
    {0, "spare_below_threshold", "r\u00e9serve de secours sous son seuil"},
    {1, "temperature", "temp\u00e9rature hors des limites du disque"},
    {2, "reliability_degraded", "fiabilit\u00e9 d\u00e9grad\u00e9e (erreurs internes du support)"},
    {3, "read_only", "support pass\u00e9 en lecture seule"},
    {4, "volatile_backup_failed", "\u00e9chec de la sauvegarde de la m\u00e9moire volatile"},
    {5, "persistent_memory_unreliable", "r\u00e9gion de m\u00e9moire persistante en lecture seule ou peu fiable"},
};

// Builds the value from the highest byte down, so bytes 2C 01 give 0x012C. The caller guarantees
// that offset + width lies within `bytes` and that width is at most 8.
std::uint64_t little_endian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[offset + i];
  return value;
}

Counter128 counter(std::span<const std::uint8_t> page, std::size_t offset) {
  // The low half comes first on the page but `high` is the first member of Counter128, hence the
  // swapped offsets.
  return {little_endian(page, offset + 8, 8), little_endian(page, offset, 8)};
}

// A temperature field in kelvins: nothing for 0, which the drive writes for
// "not reported".
std::optional<int> celsius(std::uint16_t kelvin) {
  if (kelvin == 0) return std::nullopt;
  return static_cast<int>(kelvin) - 273;
}

}  // namespace

std::string Counter128::text() const {
  if (high == 0) return std::to_string(low);
  // Long division of the 128-bit value by 10, one digit at a time, over 32-bit
  // limbs.
  std::uint32_t limbs[4] = {static_cast<std::uint32_t>(high >> 32), static_cast<std::uint32_t>(high),
                            static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(low)};
  std::string digits;
  // `high` is not 0 here, so at least one digit comes out. For high = 1 and low = 0 the first turn
  // yields 6, the last digit of 18446744073709551616; the digits are therefore reversed at the
  // end.
  while (std::any_of(std::begin(limbs), std::end(limbs), [](std::uint32_t limb) { return limb != 0; })) {
    std::uint64_t remainder = 0;
    for (auto& limb : limbs) {
      // The remainder is below 10, so `part` is below 10 * 2^32: it fits 64 bits, and its quotient
      // fits back into the 32-bit limb.
      const std::uint64_t part = (remainder << 32) | limb;
      limb = static_cast<std::uint32_t>(part / 10);
      remainder = part % 10;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::span<const CriticalWarningBit> critical_warning_bits() { return warning_bits; }

std::vector<std::string> critical_warning_keys(std::uint8_t warning) {
  std::vector<std::string> keys;
  for (const auto& bit : warning_bits) {
    if (warning & (1u << bit.bit)) keys.emplace_back(bit.key);
  }
  // A warning of 0x41 gives "spare_below_threshold" from the table, then "reserved_bit_6" from
  // this loop.
  for (unsigned bit = std::size(warning_bits); bit < 8; ++bit) {
    if (warning & (1u << bit)) keys.push_back("reserved_bit_" + std::to_string(bit));
  }
  return keys;
}

Result<NvmeHealth> parse_nvme_health(std::span<const std::uint8_t> page) {
  // This one check covers the fixed offsets below, the highest of which ends at byte 216;
  // little_endian and counter check nothing themselves.
  if (page.size() < nvme_health_log_size) {
    return fail("journal de sant\u00e9 NVMe trop court (" + std::to_string(page.size()) + " octets sur 512)");
  }
  NvmeHealth h;
  h.critical_warning = page[0];
  h.temperature_celsius = celsius(static_cast<std::uint16_t>(little_endian(page, 1, 2)));
  h.available_spare = page[3];
  h.spare_threshold = page[4];
  h.percentage_used = page[5];
  h.endurance_group_warning = page[6];
  h.data_units_read = counter(page, 32);
  h.data_units_written = counter(page, 48);
  h.host_read_commands = counter(page, 64);
  h.host_write_commands = counter(page, 80);
  h.controller_busy_minutes = counter(page, 96);
  h.power_cycles = counter(page, 112);
  h.power_on_hours = counter(page, 128);
  h.unsafe_shutdowns = counter(page, 144);
  h.media_errors = counter(page, 160);
  h.error_log_entries = counter(page, 176);
  h.warning_temperature_minutes = static_cast<std::uint32_t>(little_endian(page, 192, 4));
  h.critical_temperature_minutes = static_cast<std::uint32_t>(little_endian(page, 196, 4));
  for (std::size_t sensor = 0; sensor < 8; ++sensor) {
    // A sensor that reads 0 is skipped without a placeholder, so a position in the list is not the
    // sensor's number: with only the first and third reporting, the list has two entries.
    if (const auto t = celsius(static_cast<std::uint16_t>(little_endian(page, 200 + 2 * sensor, 2)))) {
      h.sensor_temperatures_celsius.push_back(*t);
    }
  }
  return h;
}

}  // namespace zirtavo::hardware
