#pragma once
// Each physical disk's own health record, as the drive answers it: the NVMe SMART / Health
// Information log page, or the ATA SMART data, thresholds and status (and IDENTIFY, which tells
// a solid-state drive). Nothing here decodes those bytes. A disk that cannot be asked says why,
// in the user's words, and is never guessed at; every disk is asked at once, within a deadline.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hardware_sources.hpp"

namespace zirtavo::platform {

struct AtaRegisters {
  std::uint8_t lba_mid = 0;
  std::uint8_t lba_high = 0;
};

struct HealthBytes {
  std::string protocol;                                // "nvme" or "ata"; empty when nothing was read
  std::string nvme_log;                                // the 512-byte log page
  std::string ata_identify, ata_data, ata_thresholds;  // 512-byte sectors; empty when not read
  std::optional<AtaRegisters> ata_status;              // after RETURN STATUS
  std::optional<bool> predicted_failure;               // the system's failure prediction, where it gave only that
  std::string unavailable;                             // why no record was read (nothing read at all), else empty
  // Why a part of the record is missing beside what was read ("seuils illisibles").
  std::vector<std::string> notes;
};

inline constexpr std::string_view health_needs_rights = "droits administrateur n\u00e9cessaires";
inline constexpr std::string_view health_virtual_disk = "disque virtuel sans donn\u00e9es SMART";
inline constexpr std::string_view health_raid = "contr\u00f4leur RAID";
inline constexpr std::string_view health_late = "pas de r\u00e9ponse du disque dans le d\u00e9lai";

inline constexpr std::chrono::milliseconds health_deadline{2000};

// The health records of `drives` (as `HardwareSources::drives` lists them, in that order) on
// the machine whose device and system files live under `root`.
std::vector<HealthBytes> read_disk_health(const std::vector<DriveFacts>& drives,
                                          const std::filesystem::path& root = "/",
                                          std::chrono::milliseconds deadline = health_deadline);

}  // namespace zirtavo::platform
