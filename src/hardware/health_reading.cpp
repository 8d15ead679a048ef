// A disk's health from the bytes its drive answered, as the platform layer read them.

#include "hardware/hardware.hpp"
#include "hardware/smart_health.hpp"

namespace zirtavo::hardware {

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::span<const std::uint8_t>> present(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return bytes_of(text);
}

}  // namespace

DiskHealth health_from(const platform::HealthBytes& bytes) {
  if (bytes.protocol == "nvme") {
    auto page = parse_nvme_health(bytes_of(bytes.nvme_log));
    if (!page) return unknown_health(page.error());
    return disk_health(*page);
  }
  if (bytes.protocol == "ata") {
    std::optional<AtaStatusRegisters> status;
    if (bytes.ata_status) status = AtaStatusRegisters{bytes.ata_status->lba_mid, bytes.ata_status->lba_high};
    auto parsed =
        parse_ata_health(bytes_of(bytes.ata_data), present(bytes.ata_thresholds), status, present(bytes.ata_identify));
    if (!parsed) return unknown_health(parsed.error());
    parsed->problems.insert(parsed->problems.end(), bytes.notes.begin(), bytes.notes.end());
    return disk_health(*parsed);
  }
  // Only the system's failure prediction: a drive that predicts its failure is bad whatever
  // else is unknown; one that does not says too little to be called good.
  const std::string why = bytes.unavailable.empty() ? "aucune donn\u00e9e de sant\u00e9 lue" : bytes.unavailable;
  if (bytes.predicted_failure == true) {
    auto health = unknown_health("le disque annonce une panne prochaine");
    health.verdict = HealthVerdict::bad;
    health.reasons.push_back(why);
    return health;
  }
  auto health = unknown_health(why);
  if (bytes.predicted_failure == false) {
    constexpr std::string_view no_failure = "le disque n\u2019annonce pas de panne prochaine";
    health.reasons.emplace_back(no_failure);
  }
  return health;
}

void attach_health(Hardware& hardware, const std::vector<platform::HealthBytes>& health) {
  for (std::size_t i = 0; i < hardware.disks.size() && i < health.size(); ++i) {
    hardware.disks[i].health = health_from(health[i]);
  }
}

}  // namespace zirtavo::hardware
