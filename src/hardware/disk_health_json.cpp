// A disk's health as JSON: the verdict first, then the record it was drawn
// from, every key always written (null where the drive keeps no such value).

#include "hardware/smart_health.hpp"

namespace zirtavo::hardware {

namespace {

// Turns a disk's health record into a JSON object by copying its fields across, without judging or
// rescaling a value. The public to_json at the end calls the NVMe or ATA overload for whichever
// record is present, and the ATA one calls the attribute overload for each entry. Single values
// that may be absent pass through optional(), which tests presence and not value: a stored 0 or
// false stays as it is, and a missing one becomes null.
template <class T>
json::Record optional(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json::Record(*value);
}

json::Record to_json(const NvmeHealth& h) {
  json::Record r = json::Record::object();
  r["critical_warning"] = h.critical_warning;
  // Drawn from the same field as the raw number above, so the two keys cannot disagree.
  r["critical_warnings"] = critical_warning_keys(h.critical_warning);
  r["temperature_celsius"] = optional(h.temperature_celsius);
  r["available_spare_percent"] = h.available_spare;
  r["spare_threshold_percent"] = h.spare_threshold;
  r["percentage_used"] = h.percentage_used;
  r["endurance_group_warning"] = h.endurance_group_warning;
  r["data_units_read"] = counter_json(h.data_units_read);
  r["data_units_written"] = counter_json(h.data_units_written);
  r["host_read_commands"] = counter_json(h.host_read_commands);
  r["host_write_commands"] = counter_json(h.host_write_commands);
  r["controller_busy_minutes"] = counter_json(h.controller_busy_minutes);
  r["power_cycles"] = counter_json(h.power_cycles);
  r["power_on_hours"] = counter_json(h.power_on_hours);
  r["unsafe_shutdowns"] = counter_json(h.unsafe_shutdowns);
  r["media_errors"] = counter_json(h.media_errors);
  r["error_log_entries"] = counter_json(h.error_log_entries);
  r["warning_temperature_minutes"] = h.warning_temperature_minutes;
  r["critical_temperature_minutes"] = h.critical_temperature_minutes;
  r["sensor_temperatures_celsius"] = h.sensor_temperatures_celsius;
  return r;
}

json::Record to_json(const AtaAttribute& a) {
  json::Record r = json::Record::object();
  r["id"] = a.id;
  r["name"] = a.name;
  r["flags"] = a.flags;
  r["prefailure"] = a.prefailure;
  r["online"] = a.online;
  r["current"] = a.current;
  r["worst"] = a.worst;
  r["threshold"] = optional(a.threshold);
  std::string raw;
  static constexpr char digits[] = "0123456789abcdef";
  // Two digits per byte, high half first, in the order the array holds them. Leading zeros stay,
  // so 0x0a gives "0a" and the position of each byte in the string is fixed.
  for (const auto byte : a.raw) {
    raw.push_back(digits[byte >> 4]);
    raw.push_back(digits[byte & 15]);
  }
  r["raw_bytes"] = raw;
  r["raw_value"] = a.raw_value;
  r["raw_layout"] = a.raw_layout;
  r["failing_now"] = a.failing_now();
  r["failed_in_past"] = a.failed_in_past();
  return r;
}

json::Record to_json(const AtaHealth& h) {
  json::Record r = json::Record::object();
  r["data_revision"] = h.data_revision;
  r["self_assessment_passed"] = optional(h.self_assessment_passed);
  r["thresholds_read"] = h.thresholds_read;
  r["reallocated_sectors"] = optional(h.reallocated_sectors);
  r["pending_sectors"] = optional(h.pending_sectors);
  r["offline_uncorrectable"] = optional(h.offline_uncorrectable);
  r["crc_errors"] = optional(h.crc_errors);
  r["power_on_hours"] = optional(h.power_on_hours);
  r["power_cycles"] = optional(h.power_cycles);
  r["temperature_celsius"] = optional(h.temperature_celsius);
  r["wear_used_percent"] = optional(h.wear_used_percent);
  r["wear_attribute"] = optional(h.wear_attribute);
  // Made an array before the loop, so a drive without attributes still gets an empty list and not
  // null.
  json::Record attributes = json::Record::array();
  for (const auto& a : h.attributes) attributes.push_back(to_json(a));
  r["attributes"] = std::move(attributes);
  r["problems"] = h.problems;
  return r;
}

}  // namespace

// A number while the low half holds the whole count, otherwise its text, so no digits are lost. A
// reader of these keys must accept both types.
json::Record counter_json(const Counter128& counter) {
  if (counter.fits_64()) return counter.low;
  return counter.text();
}

json::Record to_json(const DiskHealth& health) {
  json::Record r = json::Record::object();
  r["verdict"] = std::string(verdict_key(health.verdict));
  r["verdict_text"] = std::string(verdict_text(health.verdict));
  r["reasons"] = health.reasons;
  r["protocol"] = health.protocol;
  // The record is dereferenced only when it is there; with neither present, both keys are still
  // written as null.
  r["nvme"] = health.nvme ? to_json(*health.nvme) : json::Record(nullptr);
  r["ata"] = health.ata ? to_json(*health.ata) : json::Record(nullptr);
  return r;
}

}  // namespace zirtavo::hardware
