#pragma once
// A disk's own health record and the verdict drawn from it. The parsers take
// the bytes the drive answered (the NVMe SMART / Health Information log page,
// the ATA SMART data and threshold sectors and the RETURN STATUS registers) and
// make no system call; every offset is checked against the length, and the ATA
// sectors' checksums are verified. The verdict is one rule table whose every
// outcome lists the facts that made it, in French.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "platform/disk_health.hpp"

namespace zirtavo::hardware {

// An unsigned 128-bit counter, as NVMe keeps its counts.
struct Counter128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool fits_64() const { return high == 0; }
  // The exact decimal digits.
  std::string text() const;
  bool operator==(const Counter128&) const = default;
  auto operator<=>(const Counter128&) const = default;
};

// The critical-warning bits of the NVMe health log, each with its name in the
// verdict's words.
struct CriticalWarningBit {
  std::uint8_t bit;
  std::string_view key;     // "spare_below_threshold", ...
  std::string_view reason;  // "réserve de secours sous son seuil", ...
};
// The six bits NVMe defines, in bit order.
std::span<const CriticalWarningBit> critical_warning_bits();
// The named keys of the set bits, then "reserved_bit_N" for the set bits NVMe
// reserves.
std::vector<std::string> critical_warning_keys(std::uint8_t warning);

inline constexpr std::size_t nvme_health_log_size = 512;

struct NvmeHealth {
  std::uint8_t critical_warning = 0;
  std::optional<int> temperature_celsius;  // composite temperature; nothing when
                                           // the drive gives 0 K
  std::uint8_t available_spare = 0;        // percent
  std::uint8_t spare_threshold = 0;        // percent
  std::uint8_t percentage_used = 0;        // may pass 100
  std::uint8_t endurance_group_warning = 0;
  Counter128 data_units_read, data_units_written;  // units of 512,000 bytes
  Counter128 host_read_commands, host_write_commands;
  Counter128 controller_busy_minutes;
  Counter128 power_cycles, power_on_hours, unsafe_shutdowns;
  Counter128 media_errors, error_log_entries;
  std::uint32_t warning_temperature_minutes = 0, critical_temperature_minutes = 0;
  std::vector<int> sensor_temperatures_celsius;  // the sensors the drive implements, in order
  bool operator==(const NvmeHealth&) const = default;
};

// Reads a SMART / Health Information log page (log identifier 0x02). Fails when
// fewer than 512 bytes came; bytes past 512 are not looked at.
Result<NvmeHealth> parse_nvme_health(std::span<const std::uint8_t> page);

inline constexpr std::size_t ata_sector_size = 512;

// What RETURN STATUS left in the LBA mid and high registers.
struct AtaStatusRegisters {
  std::uint8_t lba_mid = 0;
  std::uint8_t lba_high = 0;
};
// True for 4Fh/C2h (no threshold exceeded), false for F4h/2Ch (a threshold
// exceeded), nothing for any other pair.
std::optional<bool> self_assessment_passed(AtaStatusRegisters registers);

struct AtaAttribute {
  std::uint8_t id = 0;
  std::string name;  // the usual name for well-known ids, "Unknown_Attribute" otherwise
  std::uint16_t flags = 0;
  bool prefailure = false;  // flag bit 0: its failure predicts the drive's
  bool online = false;      // flag bit 1: updated during normal operation
  std::uint8_t current = 0;
  std::uint8_t worst = 0;
  std::optional<std::uint8_t> threshold;  // nothing when the thresholds sector lists no entry for it
  std::array<std::uint8_t, 6> raw{};      // as stored, least significant byte first
  std::uint64_t raw_value = 0;            // decoded per the attribute's usual layout (see raw_layout)
  std::string raw_layout;                 // "raw48", "raw16", "raw24", "temperature"
  // The normalized values 1 to 253 are meaningful; 0, 254 and 255 mean "not
  // kept".
  bool current_valid() const { return current >= 1 && current <= 0xFD; }
  bool worst_valid() const { return worst >= 1 && worst <= 0xFD; }
  bool failing_now() const { return threshold && *threshold != 0 && current_valid() && current <= *threshold; }
  bool failed_in_past() const { return threshold && *threshold != 0 && worst_valid() && worst <= *threshold; }
  bool operator==(const AtaAttribute&) const = default;
};

struct AtaHealth {
  std::uint16_t data_revision = 0;
  std::vector<AtaAttribute> attributes;  // in the drive's order, empty slots left out
  std::optional<bool> self_assessment_passed;
  bool thresholds_read = false;
  // The counters a technician reads first, from their attributes when the drive
  // keeps them.
  std::optional<std::uint64_t> reallocated_sectors;    // 05
  std::optional<std::uint64_t> pending_sectors;        // C5
  std::optional<std::uint64_t> offline_uncorrectable;  // C6
  std::optional<std::uint64_t> crc_errors;             // C7
  std::optional<std::uint64_t> power_on_hours;         // 09
  std::optional<std::uint64_t> power_cycles;           // 0C
  std::optional<int> temperature_celsius;              // C2, else BE
  std::optional<int> wear_used_percent;                // solid-state wear attributes, 0 to 100
  std::optional<std::uint8_t> wear_attribute;          // the id the wear came from
  // What was met that breaks the sectors' rules without spoiling the rest (a
  // repeated id, a thresholds sector with a wrong checksum).
  std::vector<std::string> problems;
  bool operator==(const AtaHealth&) const = default;
};

// The usual name of an attribute id; "Unknown_Attribute" for the others.
std::string_view ata_attribute_name(std::uint8_t id);

// What the drive says of itself beside SMART (IDENTIFY DEVICE word 217): true
// for a drive that does not rotate, false for one that does, nothing when it
// does not say.
std::optional<bool> identify_solid_state(std::span<const std::uint8_t> identify);

// Reads a SMART READ DATA sector, with the READ THRESHOLDS sector and the
// RETURN STATUS registers where they were read, and the IDENTIFY DEVICE sector
// where it was (it tells a solid-state drive, whose wear attributes then
// count). Fails when the data sector is short or its checksum is wrong; a
// thresholds sector that is short or fails its checksum is left out and named
// in `problems`.
Result<AtaHealth> parse_ata_health(std::span<const std::uint8_t> data,
                                   std::optional<std::span<const std::uint8_t>> thresholds = std::nullopt,
                                   std::optional<AtaStatusRegisters> status = std::nullopt,
                                   std::optional<std::span<const std::uint8_t>> identify = std::nullopt);

// True when the 512 bytes of a sector add up to 0 modulo 256 (the SMART
// checksum rule).
bool ata_checksum_ok(std::span<const std::uint8_t> sector);

// ---- The verdict ----

enum class HealthVerdict { good, caution, bad, unknown };

// "Bon", "Prudence", "Mauvais", "Inconnu".
std::string_view verdict_text(HealthVerdict verdict);
// "good", "caution", "bad", "unknown".
std::string_view verdict_key(HealthVerdict verdict);

struct HealthJudgement {
  HealthVerdict verdict = HealthVerdict::unknown;
  std::vector<std::string> reasons;
  bool operator==(const HealthJudgement&) const = default;
};

HealthJudgement judge(const NvmeHealth& health);
HealthJudgement judge(const AtaHealth& health);

// A disk's health as the record carries it: what was read (one of the two
// records, or none) and the verdict with its reasons. An unknown verdict's
// reasons say why nothing was read.
struct DiskHealth {
  std::string protocol;  // "nvme", "ata" or "none"
  HealthVerdict verdict = HealthVerdict::unknown;
  std::vector<std::string> reasons;
  std::optional<NvmeHealth> nvme;
  std::optional<AtaHealth> ata;
  bool operator==(const DiskHealth&) const = default;
};

// The verdict from a parsed record, or "Inconnu" with `why`.
DiskHealth disk_health(const NvmeHealth& health);
DiskHealth disk_health(const AtaHealth& health);
DiskHealth unknown_health(std::string why);

// The health of a disk from what its drive answered: parsed and judged, or "Inconnu" with the
// reason it could not be read or parsed.
DiskHealth health_from(const platform::HealthBytes& bytes);

// What a disk's health says before a test that writes to it: a sentence when it is already
// judged bad or worn ("Avant le test, le disque était déjà jugé « Mauvais » : …"), else nothing.
std::optional<std::string> health_before_test(const DiskHealth& before);

// The counters that moved between two readings of the same disk taken before and after a test,
// each a sentence ("Pendant le test, le disque a réalloué 3 secteurs"): media and integrity
// errors, critical warnings newly raised, reallocated, pending and uncorrectable sectors, CRC
// errors, a self-assessment that turned to failure. Nothing when the two are not comparable.
std::vector<std::string> health_changes(const DiskHealth& before, const DiskHealth& after);

json::Record to_json(const DiskHealth& health);

// A counter as JSON: an integer while it fits 64 bits, its decimal digits
// beyond.
json::Record counter_json(const Counter128& counter);

}  // namespace zirtavo::hardware
