// The hardware record's JSON form: keys in field order, every absent item written as null so
// that a reader sees what is missing rather than guessing.

#include "hardware/hardware.hpp"

namespace zirtavo::hardware {

namespace {

// Writes an absent value as null and a present one as the Record built from it. The test is on
// presence, not on the value, so a bool holding false comes out as false and a count of 0 as 0. T
// has to be a type json::Record can be constructed from.
template <class T>
json::Record optional(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json::Record(*value);
}

// The overload is picked by argument type, here and in the helpers below. `populated` is a plain
// bool and so never null: an empty socket still yields a full object, with false there and null
// for whatever was not learned.
json::Record to_json(const Processor& p) {
  json::Record r = json::Record::object();
  r["socket"] = optional(p.socket);
  r["manufacturer"] = optional(p.manufacturer);
  r["version"] = optional(p.version);
  r["populated"] = p.populated;
  r["max_speed_mhz"] = optional(p.max_speed_mhz);
  r["current_speed_mhz"] = optional(p.current_speed_mhz);
  r["cores"] = optional(p.cores);
  r["threads"] = optional(p.threads);
  return r;
}

// A slot without a module is written like any other, with `installed` false. A null `size_bytes`
// means the size is unknown, which a 0 would not say.
json::Record to_json(const MemoryModule& m) {
  json::Record r = json::Record::object();
  r["locator"] = optional(m.locator);
  r["bank"] = optional(m.bank);
  r["installed"] = m.installed;
  r["size_bytes"] = optional(m.size_bytes);
  r["type"] = optional(m.type);
  r["form_factor"] = optional(m.form_factor);
  r["speed_mts"] = optional(m.speed_mts);
  r["configured_speed_mts"] = optional(m.configured_speed_mts);
  r["manufacturer"] = optional(m.manufacturer);
  r["part_number"] = optional(m.part_number);
  r["serial"] = optional(m.serial);
  r["rank"] = optional(m.rank);
  r["configured_voltage_mv"] = optional(m.configured_voltage_mv);
  return r;
}

json::Record to_json(const Disk& d) {
  json::Record r = json::Record::object();
  r["name"] = d.name;
  r["model"] = optional(d.model);
  r["vendor"] = optional(d.vendor);
  r["serial"] = optional(d.serial);
  r["firmware"] = optional(d.firmware);
  r["size_bytes"] = optional(d.size_bytes);
  r["bus"] = optional(d.bus);
  r["rotational"] = optional(d.rotational);
  r["volumes"] = d.volumes;
  // optional() would try to build a Record straight from a DiskHealth, so the call goes through
  // that type's own to_json, found through the namespace of its argument. The null is wrapped so
  // that both arms of the conditional have one type.
  r["health"] = d.health ? to_json(*d.health) : json::Record(nullptr);
  return r;
}

json::Record to_json(const GraphicsAdapter& g) {
  json::Record r = json::Record::object();
  r["name"] = g.name;
  r["vendor"] = optional(g.vendor);
  r["driver"] = optional(g.driver);
  r["driver_version"] = optional(g.driver_version);
  r["driver_info"] = optional(g.driver_info);
  return r;
}

}  // namespace

// Sections that may be absent become null as a whole, while lists stay arrays even when empty. A
// reader must therefore test `system`, `board`, `firmware` and `memory` for null before looking at
// their members.
json::Record to_json(const Hardware& h) {
  json::Record r = json::Record::object();
  r["source"] = h.source;
  r["smbios_version"] = optional(h.smbios_version);
  r["tables_intact"] = optional(h.tables_intact);
  r["problems"] = h.problems;
  // A null `system` says that nothing is held about it; an object with a null `serial` says that
  // only this item is missing.
  if (h.system) {
    const auto& s = *h.system;
    json::Record system = json::Record::object();
    system["manufacturer"] = optional(s.manufacturer);
    system["product"] = optional(s.product);
    system["version"] = optional(s.version);
    system["serial"] = optional(s.serial);
    system["sku"] = optional(s.sku);
    system["family"] = optional(s.family);
    system["chassis"] = optional(s.chassis);
    system["virtual_machine"] = optional(s.virtual_machine);
    system["hypervisor"] = optional(s.hypervisor);
    // The finished subtree is moved in rather than copied; the local is not used afterwards.
    r["system"] = std::move(system);
  } else {
    r["system"] = nullptr;
  }
  if (h.board) {
    json::Record board = json::Record::object();
    board["manufacturer"] = optional(h.board->manufacturer);
    board["product"] = optional(h.board->product);
    board["version"] = optional(h.board->version);
    r["board"] = std::move(board);
  } else {
    r["board"] = nullptr;
  }
  if (h.firmware) {
    const auto& f = *h.firmware;
    json::Record firmware = json::Record::object();
    firmware["vendor"] = optional(f.vendor);
    firmware["version"] = optional(f.version);
    firmware["release_date"] = optional(f.release_date);
    firmware["uefi_supported"] = optional(f.uefi_supported);
    firmware["boot_mode"] = optional(f.boot_mode);
    r["firmware"] = std::move(firmware);
  } else {
    r["firmware"] = nullptr;
  }
  // Starting from array() makes a machine with no listed processor give an empty array instead of
  // a null.
  json::Record processors = json::Record::array();
  for (const auto& p : h.processors) processors.push_back(to_json(p));
  r["processors"] = std::move(processors);
  // `slots` and `devices` are written as held, with no check that the count equals the length of
  // the list; either can be missing or empty without the other.
  if (h.memory) {
    json::Record memory = json::Record::object();
    memory["slots"] = optional(h.memory->slots);
    json::Record devices = json::Record::array();
    for (const auto& m : h.memory->devices) devices.push_back(to_json(m));
    memory["devices"] = std::move(devices);
    r["memory"] = std::move(memory);
  } else {
    r["memory"] = nullptr;
  }
  json::Record disks = json::Record::array();
  for (const auto& d : h.disks) disks.push_back(to_json(d));
  r["disks"] = std::move(disks);
  // An empty array does not tell whether there was no adapter or no answer; that difference can
  // only come from an entry in `gaps`.
  json::Record graphics = json::Record::array();
  for (const auto& g : h.graphics) graphics.push_back(to_json(g));
  r["graphics"] = std::move(graphics);
  json::Record gaps = json::Record::array();
  for (const auto& gap : h.gaps) gaps.push_back(json::Record{{"item", gap.item}, {"reason", gap.reason}});
  r["gaps"] = std::move(gaps);
  // This member is not optional, so the object is present even when both its values are null, and
  // whether or not `system` is.
  json::Record virtualization = json::Record::object();
  virtualization["processor_flag"] = optional(h.virtualization.processor_flag);
  virtualization["hypervisor_type"] = optional(h.virtualization.hypervisor_type);
  r["virtualization"] = std::move(virtualization);
  r["unanswered_volumes"] = h.unanswered_volumes;
  json::Record sources = json::Record::array();
  for (const auto& source : h.error_sources)
    sources.push_back(json::Record{{"name", source.name}, {"watched", source.watched}, {"reason", source.reason}});
  r["error_sources"] = std::move(sources);
  return r;
}

}  // namespace zirtavo::hardware
