// The disk health parsers and verdict from any bytes. The first byte chooses
// the reading: an NVMe health page, or ATA sectors (data, then thresholds, then
// IDENTIFY, at 512-byte steps, and the RETURN STATUS registers from the
// chooser's bits).

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_checks.hpp"
#include "hardware/smart_health.hpp"

namespace {

using namespace zirtavo;

// Both branches end here, so these rules hold for NVMe and ATA alike: even a good verdict must
// give at least one reason.
void check(const hardware::DiskHealth& health) {
  fuzz::require(!health.reasons.empty());
  for (const auto& reason : health.reasons) fuzz::require(json::is_valid_utf8(reason));
  const auto text = json::dump(hardware::to_json(health), json::Layout::compact);
  fuzz::require(json::is_valid_utf8(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t chooser = data[0];
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  if ((chooser & 1) == 0) {
    if (const auto page = hardware::parse_nvme_health(input)) {
      fuzz::require(input.size() >= hardware::nvme_health_log_size);
      fuzz::require(page->sensor_temperatures_celsius.size() <= 8);
      const auto health = hardware::disk_health(*page);
      // The equality binds both ways: a spare equal to its threshold, say 10 and 10, with no
      // warning must not be judged bad.
      fuzz::require((health.verdict == hardware::HealthVerdict::bad) ==
                    (page->critical_warning != 0 || page->available_spare < page->spare_threshold));
      check(health);
    } else {
      // Only a short input may be refused; a page of full length must parse whatever its bytes.
      fuzz::require(input.size() < hardware::nvme_health_log_size);
    }
    return 0;
  }
  // The last sector may be short: 600 input bytes give 512 for sector 0, 88 for sector 1 and
  // nullopt for sector 2.
  const auto sector = [&](std::size_t n) -> std::optional<std::span<const std::uint8_t>> {
    if (input.size() <= n * 512) return std::nullopt;
    return input.subspan(n * 512, std::min<std::size_t>(512, input.size() - n * 512));
  };
  // Stays empty unless bit 1 is set. Bits 2 and 3 pick each register separately, so mismatched
  // pairs such as 0x4F with 0x2C also occur.
  std::optional<hardware::AtaStatusRegisters> status;
  if (chooser & 2)
    status = hardware::AtaStatusRegisters{(chooser & 4) ? std::uint8_t{0x4F} : std::uint8_t{0xF4},
                                          (chooser & 8) ? std::uint8_t{0xC2} : std::uint8_t{0x2C}};
  const auto parsed =
      hardware::parse_ata_health(sector(0).value_or(std::span<const std::uint8_t>{}), sector(1), status, sector(2));
  if (!parsed) return 0;
  fuzz::require(parsed->attributes.size() <= 30);
  for (const auto& a : parsed->attributes) {
    fuzz::require(a.id != 0);
    // This binds one way only: a failing attribute needs a nonzero threshold that its current
    // value has reached or fallen below.
    fuzz::require(!a.failing_now() || (a.threshold && *a.threshold != 0 && a.current <= *a.threshold));
  }
  if (parsed->wear_used_percent) fuzz::require(*parsed->wear_used_percent >= 0 && *parsed->wear_used_percent <= 100);
  check(hardware::disk_health(*parsed));
  return 0;
}
