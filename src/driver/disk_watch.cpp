/*
 * Reads a disk's health before a storage test and again after it, and turns the differences into
 * findings. DiskWatch::before keeps the disk, its first reading and the reader, so `after` can ask
 * the same disk in the same way.
 */
#include "driver/disk_watch.hpp"

#include <system_error>

#include "platform/disk_health.hpp"

namespace zirtavo {

hardware::DiskHealth read_health_now(const hardware::Disk& disk) {
  platform::DriveFacts facts;
  facts.name = disk.name;
  facts.bus = disk.bus.value_or("");
  const auto bytes = platform::read_disk_health({facts});
  // No answer for the disk becomes an unknown health that carries the platform's message, so
  // callers get a value either way.
  return bytes.empty() ? hardware::unknown_health(std::string(platform::health_late)) : hardware::health_from(bytes[0]);
}

std::optional<DiskWatch> DiskWatch::before(const Test& test, const hardware::Hardware* hardware,
                                           const DiskHealthRead& read) {
  if (test.kind != Kind::storage || hardware == nullptr) return std::nullopt;
  std::error_code error;
  // A test with no folder uses the current one; links are resolved so the lookup sees the real
  // location.
  const auto folder =
      std::filesystem::weakly_canonical(std::filesystem::absolute(test.directory.value_or("."), error), error);
  if (error) return std::nullopt;
  const hardware::Disk* disk = hardware::disk_holding(*hardware, folder);
  // A disk whose health could not be read at the start (a virtual disk, no rights) is not
  // asked again: it would say the same.
  if (disk == nullptr || !disk->health || disk->health->protocol == "none") return std::nullopt;
  return DiskWatch(*disk, read(*disk), read);
}

std::vector<std::string> DiskWatch::after() const {
  std::vector<std::string> findings;
  if (auto said = hardware::health_before_test(before_)) findings.push_back(std::move(*said));
  for (auto& change : hardware::health_changes(before_, read_(disk_))) findings.push_back(std::move(change));
  return findings;
}

}  // namespace zirtavo
