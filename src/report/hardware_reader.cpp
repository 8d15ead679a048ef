// The hardware record from its JSON form, key for key as hardware_json.cpp writes it.

#include "report/hardware_reader.hpp"

#include <limits>

#include "report/disk_health_reader.hpp"
#include "report/hardware_error_json.hpp"
#include "report/report_reader.hpp"

namespace zirtavo {

namespace {

using Type = json::Node::Type;

// A missing key is an error here, while a key whose value is null comes back as an ordinary node.
// The readers below for optional members rely on that difference: null is an answer, absence is
// not.
Result<const json::Node*> member(const JsonFields& fields, std::string_view name) { return fields.required(name); }

// Null leaves `out` as it was, so the caller must pass an optional that is still empty for null to
// mean absent. The record readers do this by filling a record they have just constructed.
Result<void> read_text(const JsonFields& fields, std::string_view name, std::optional<std::string>& out) {
  auto node = member(fields, name);
  if (!node) return fail(node.error());
  if ((*node)->type == Type::null) return {};
  auto text = json::read_string(**node, "a string or null");
  if (!text) return fail(text.error());
  out = std::move(*text);
  return {};
}

// The overload for a member that is not optional. Which `read_text` runs follows from the member's
// declared type, so changing that type in the hardware structures also changes what the JSON may
// hold.
Result<void> read_text(const JsonFields& fields, std::string_view name, std::string& out) {
  auto text = read_string_field(fields, name);
  if (!text) return fail(text.error());
  out = std::move(*text);
  return {};
}

Result<void> read_flag(const JsonFields& fields, std::string_view name, std::optional<bool>& out) {
  auto node = member(fields, name);
  if (!node) return fail(node.error());
  if ((*node)->type == Type::null) return {};
  // The type is tested before `boolean` is read, so a number or a string is refused instead of
  // being taken as a flag. The error points at the end of the offending value.
  if ((*node)->type != Type::boolean) {
    return fail(json::at("invalid type: " + json::describe(**node) + ", expected a boolean or null", (*node)->end));
  }
  out = (*node)->boolean;
  return {};
}

// Besides plain members, this overload serves the older `complete` key in `read_tables_intact`,
// which is read into a local bool.
Result<void> read_flag(const JsonFields& fields, std::string_view name, bool& out) {
  auto value = read_bool_field(fields, name);
  if (!value) return fail(value.error());
  out = *value;
  return {};
}

// The result has two layers: the outer one says whether the read failed, the inner one is empty
// for null. Assigning the inner one overwrites `out` even when it is empty, unlike the text and
// flag overloads, which leave it alone.
Result<void> read_number(const JsonFields& fields, std::string_view name, std::optional<std::uint64_t>& out) {
  auto value = read_optional_u64(fields, name);
  if (!value) return fail(value.error());
  out = *value;
  return {};
}

// Reads the value at 64 bits and narrows it after a range check, so that a large number is refused
// rather than wrapped: 4294967295 is accepted, while 4294967296, which a bare cast would turn into
// 0, is an error.
Result<void> read_number(const JsonFields& fields, std::string_view name, std::optional<std::uint32_t>& out) {
  auto value = read_optional_u64(fields, name);
  if (!value) return fail(value.error());
  if (*value && **value > std::numeric_limits<std::uint32_t>::max()) {
    // Fetched again for its position in the error message. The lookup is not checked because a
    // number was just read from the same key.
    auto node = member(fields, name);
    return fail(json::at("invalid value: integer `" + std::to_string(**value) + "`, expected u32", (*node)->end));
  }
  if (*value) out = static_cast<std::uint32_t>(**value);
  return {};
}

// Each item of the list `name` through `read_item`, at most `hardware_list_limit` of them.
template <class T, class ReadItem>
Result<void> read_list(const JsonFields& fields, std::string_view name, std::vector<T>& out, ReadItem read_item) {
  // The key must be present and hold an array. Null fails the type test below, so a list with
  // nothing in it has to be written as `[]`.
  auto node = member(fields, name);
  if (!node) return fail(node.error());
  if ((*node)->type != Type::array) {
    return fail(json::at("invalid type: " + json::describe(**node) + ", expected a sequence", (*node)->end));
  }
  const auto items = (*node)->items();
  // Tested before the reserve and before any item is read, so an overlong list is refused without
  // allocating for it. A list of exactly 4096 items passes and one of 4097 does not.
  if (items.size() > hardware_list_limit) {
    return fail(json::at("more than " + std::to_string(hardware_list_limit) + " items in `" + std::string(name) + "`",
                         (*node)->end));
  }
  out.reserve(items.size());
  for (const json::Node& item : items) {
    // The first bad item ends the read. Items already appended stay in `out`, which does no harm
    // because the callers drop the whole record on failure.
    auto value = read_item(item);
    if (!value) return fail(value.error());
    out.push_back(std::move(*value));
  }
  return {};
}

// Gives `json::read_string` the one-argument form that `read_list` calls for each item, for lists
// of plain strings such as a disk's volumes.
Result<std::string> read_list_text(const json::Node& node) { return json::read_string(node, "a string"); }

// Runs the reads in order and keeps the first failure.
Result<void> all(std::initializer_list<Result<void>> reads) {
  // The reads have already run when this loop starts: a braced list evaluates its elements from
  // left to right before the call. A failure therefore does not stop the later reads, it only
  // decides which error is returned, and no read in a list may depend on an earlier one having
  // succeeded.
  for (const auto& read : reads) {
    if (!read) return read;
  }
  return {};
}

// The pattern of the record readers: `open` receives the keys the object may have, then each key
// is read into its member. A new field has to be added in both places, because a key missing from
// the first list is refused as unknown and one missing from the reads would be accepted and
// dropped.
Result<hardware::Processor> read_processor(const json::Node& node) {
  auto fields = JsonFields::open(node, "Processor",
                                 {"socket", "manufacturer", "version", "populated", "max_speed_mhz",
                                  "current_speed_mhz", "cores", "threads"});
  if (!fields) return fail(fields.error());
  hardware::Processor p;
  if (auto read = all({read_text(*fields, "socket", p.socket), read_text(*fields, "manufacturer", p.manufacturer),
                       read_text(*fields, "version", p.version), read_flag(*fields, "populated", p.populated),
                       read_number(*fields, "max_speed_mhz", p.max_speed_mhz),
                       read_number(*fields, "current_speed_mhz", p.current_speed_mhz),
                       read_number(*fields, "cores", p.cores), read_number(*fields, "threads", p.threads)});
      !read) {
    return fail(read.error());
  }
  return p;
}

// Reads one item of the `devices` list. Optional details that the machine did not give must still
// be written as null, since a missing key is refused.
Result<hardware::MemoryModule> read_module(const json::Node& node) {
  auto fields = JsonFields::open(node, "MemoryModule",
                                 {"locator", "bank", "installed", "size_bytes", "type", "form_factor", "speed_mts",
                                  "configured_speed_mts", "manufacturer", "part_number", "serial", "rank",
                                  "configured_voltage_mv"});
  if (!fields) return fail(fields.error());
  hardware::MemoryModule m;
  if (auto read = all({read_text(*fields, "locator", m.locator), read_text(*fields, "bank", m.bank),
                       read_flag(*fields, "installed", m.installed), read_number(*fields, "size_bytes", m.size_bytes),
                       read_text(*fields, "type", m.type), read_text(*fields, "form_factor", m.form_factor),
                       read_number(*fields, "speed_mts", m.speed_mts),
                       read_number(*fields, "configured_speed_mts", m.configured_speed_mts),
                       read_text(*fields, "manufacturer", m.manufacturer),
                       read_text(*fields, "part_number", m.part_number), read_text(*fields, "serial", m.serial),
                       read_number(*fields, "rank", m.rank),
                       read_number(*fields, "configured_voltage_mv", m.configured_voltage_mv)});
      !read) {
    return fail(read.error());
  }
  return m;
}

// Of the ten keys accepted here, `health` alone may be absent. It is therefore read apart from the
// others, through `find` instead of a required lookup.
Result<hardware::Disk> read_disk(const json::Node& node) {
  auto fields = JsonFields::open(node, "Disk",
                                 {"name", "model", "vendor", "serial", "firmware", "size_bytes", "bus", "rotational",
                                  "volumes", "health"});
  if (!fields) return fail(fields.error());
  hardware::Disk d;
  // The volumes are a list inside a list item, so the limit on items applies to each disk
  // separately and not to the volumes of all disks together.
  if (auto read = all({read_text(*fields, "name", d.name), read_text(*fields, "model", d.model),
                       read_text(*fields, "vendor", d.vendor), read_text(*fields, "serial", d.serial),
                       read_text(*fields, "firmware", d.firmware), read_number(*fields, "size_bytes", d.size_bytes),
                       read_text(*fields, "bus", d.bus), read_flag(*fields, "rotational", d.rotational),
                       read_list(*fields, "volumes", d.volumes, read_list_text)});
      !read) {
    return fail(read.error());
  }
  // Records written before the program read the drives' health have no such key.
  if (const auto* health = fields->find("health"); health && health->type != Type::null) {
    // A missing key and an explicit null both skip this step and leave `health` at its default, so
    // the two cannot be told apart once the record is read.
    auto record = read_disk_health_record(*health);
    if (!record) return fail(record.error());
    d.health = std::move(*record);
  }
  return d;
}

Result<hardware::GraphicsAdapter> read_adapter(const json::Node& node) {
  auto fields =
      JsonFields::open(node, "GraphicsAdapter", {"name", "vendor", "driver", "driver_version", "driver_info"});
  if (!fields) return fail(fields.error());
  hardware::GraphicsAdapter g;
  if (auto read = all({read_text(*fields, "name", g.name), read_text(*fields, "vendor", g.vendor),
                       read_text(*fields, "driver", g.driver), read_text(*fields, "driver_version", g.driver_version),
                       read_text(*fields, "driver_info", g.driver_info)});
      !read) {
    return fail(read.error());
  }
  return g;
}

Result<hardware::Gap> read_gap(const json::Node& node) {
  auto fields = JsonFields::open(node, "Gap", {"item", "reason"});
  if (!fields) return fail(fields.error());
  hardware::Gap gap;
  if (auto read = all({read_text(*fields, "item", gap.item), read_text(*fields, "reason", gap.reason)}); !read) {
    return fail(read.error());
  }
  return gap;
}

// An object member that may be null: `read` fills `out` when it is not.
template <class T, class Read>
Result<void> read_part(const JsonFields& fields, std::string_view name, std::optional<T>& out, Read read) {
  // The key itself is required; null is the way to say that the part is absent. An error inside
  // the part is passed on unchanged and so keeps its own position.
  auto node = member(fields, name);
  if (!node) return fail(node.error());
  if ((*node)->type == Type::null) return {};
  auto value = read(**node);
  if (!value) return fail(value.error());
  out = std::move(*value);
  return {};
}

Result<hardware::System> read_system(const json::Node& node) {
  auto fields = JsonFields::open(node, "System",
                                 {"manufacturer", "product", "version", "serial", "sku", "family", "chassis",
                                  "virtual_machine", "hypervisor"});
  if (!fields) return fail(fields.error());
  hardware::System s;
  if (auto read = all({read_text(*fields, "manufacturer", s.manufacturer), read_text(*fields, "product", s.product),
                       read_text(*fields, "version", s.version), read_text(*fields, "serial", s.serial),
                       read_text(*fields, "sku", s.sku), read_text(*fields, "family", s.family),
                       read_text(*fields, "chassis", s.chassis),
                       read_flag(*fields, "virtual_machine", s.virtual_machine),
                       read_text(*fields, "hypervisor", s.hypervisor)});
      !read) {
    return fail(read.error());
  }
  return s;
}

Result<hardware::Board> read_board(const json::Node& node) {
  auto fields = JsonFields::open(node, "Board", {"manufacturer", "product", "version"});
  if (!fields) return fail(fields.error());
  hardware::Board b;
  if (auto read = all({read_text(*fields, "manufacturer", b.manufacturer), read_text(*fields, "product", b.product),
                       read_text(*fields, "version", b.version)});
      !read) {
    return fail(read.error());
  }
  return b;
}

Result<hardware::Firmware> read_firmware(const json::Node& node) {
  auto fields =
      JsonFields::open(node, "Firmware", {"vendor", "version", "release_date", "uefi_supported", "boot_mode"});
  if (!fields) return fail(fields.error());
  hardware::Firmware f;
  if (auto read = all({read_text(*fields, "vendor", f.vendor), read_text(*fields, "version", f.version),
                       read_text(*fields, "release_date", f.release_date),
                       read_flag(*fields, "uefi_supported", f.uefi_supported),
                       read_text(*fields, "boot_mode", f.boot_mode)});
      !read) {
    return fail(read.error());
  }
  // Null passes, but a string must match one of the two spellings exactly, so `UEFI` in capitals
  // is refused. The check needs the reads above to have succeeded.
  if (f.boot_mode && *f.boot_mode != "uefi" && *f.boot_mode != "legacy") {
    // The result of `find` is dereferenced without a test because `boot_mode` holds a string at
    // this point, which can only have come from that key.
    return fail(json::at("unknown boot_mode `" + json::one_line(*f.boot_mode) + "`", (*fields->find("boot_mode")).end));
  }
  return f;
}

Result<hardware::Memory> read_memory(const json::Node& node) {
  auto fields = JsonFields::open(node, "Memory", {"slots", "devices"});
  if (!fields) return fail(fields.error());
  hardware::Memory m;
  // `slots` is kept as written and is not compared with the number of items in `devices`.
  if (auto read = all({read_number(*fields, "slots", m.slots), read_list(*fields, "devices", m.devices, read_module)});
      !read) {
    return fail(read.error());
  }
  return m;
}

Result<hardware::Virtualization> read_virtualization(const json::Node& node) {
  auto fields = JsonFields::open(node, "Virtualization", {"processor_flag", "hypervisor_type"});
  if (!fields) return fail(fields.error());
  hardware::Virtualization v;
  if (auto read = all({read_flag(*fields, "processor_flag", v.processor_flag),
                       read_text(*fields, "hypervisor_type", v.hypervisor_type)});
      !read) {
    return fail(read.error());
  }
  return v;
}

// Whether the tables were intact: `tables_intact` (null without tables), or in records written
// before it, `complete`, which said true for a machine without tables.
Result<void> read_tables_intact(const JsonFields& fields, const json::Node& node, hardware::Hardware& h) {
  // Both keys are looked up without being required, because a record carries one or the other
  // depending on when it was written.
  const json::Node* intact = fields.find("tables_intact");
  const json::Node* complete = fields.find("complete");
  // With both present, neither could be preferred, so the record is refused. The position is the
  // end of the whole object, as the conflict belongs to no single key.
  if (intact != nullptr && complete != nullptr) return fail(json::at("both `tables_intact` and `complete`", node.end));
  if (complete != nullptr) {
    bool value = true;
    if (auto read = read_flag(fields, "complete", value); !read) return read;
    // Converts the older meaning to the current one. With source `dmi_id` and `complete` true,
    // `tables_intact` stays empty, as a new record would say with null; with source `smbios` the
    // flag is carried over as it is.
    if (h.source == "smbios") h.tables_intact = value;
    return {};
  }
  // When neither key is present this read fails, since it requires `tables_intact`. A record must
  // therefore carry one of the two.
  if (auto read = read_flag(fields, "tables_intact", h.tables_intact); !read) return read;
  // This tests whether a value is present, not whether it is true: `false` with source `none` is
  // refused as well. The reverse is allowed, so `smbios` with null passes. `intact` cannot be null
  // below, because the value was just read from that key.
  if (h.tables_intact && h.source != "smbios") {
    return fail(json::at("`tables_intact` without tables", intact->end));
  }
  return {};
}

}  // namespace

// Reads in three stages: the source, then the state of the tables, which depends on the source,
// then the remaining parts, which do not depend on each other. Any failure returns the error
// alone, never a partly filled record.
Result<hardware::Hardware> read_hardware(const json::Node& node) {
  // Keys that may be absent have to be listed too, including the older `complete`; otherwise
  // records that carry them would be refused as having unknown keys.
  auto fields = JsonFields::open(node, "Hardware",
                                 {"source", "smbios_version", "tables_intact", "complete", "problems", "system", "board",
                                  "firmware", "processors", "memory", "disks", "graphics", "gaps", "virtualization",
                                  "unanswered_volumes", "error_sources"});
  if (!fields) return fail(fields.error());
  hardware::Hardware h;
  // Read on its own and checked at once, because `read_tables_intact` compares `h.source` and
  // would decide wrongly on an empty or unknown value.
  if (auto read = read_text(*fields, "source", h.source); !read) return fail(read.error());
  if (h.source != "smbios" && h.source != "dmi_id" && h.source != "none") {
    return fail(json::at("unknown source `" + json::one_line(h.source) + "`", fields->find("source")->end));
  }
  if (auto read = read_tables_intact(*fields, node, h); !read) return fail(read.error());
  if (auto read = all({read_text(*fields, "smbios_version", h.smbios_version),
                       read_list(*fields, "problems", h.problems, read_list_text),
                       read_part(*fields, "system", h.system, read_system),
                       read_part(*fields, "board", h.board, read_board),
                       read_part(*fields, "firmware", h.firmware, read_firmware),
                       read_list(*fields, "processors", h.processors, read_processor),
                       read_part(*fields, "memory", h.memory, read_memory),
                       read_list(*fields, "disks", h.disks, read_disk),
                       read_list(*fields, "graphics", h.graphics, read_adapter),
                       read_list(*fields, "gaps", h.gaps, read_gap)});
      !read) {
    return fail(read.error());
  }
  // Records written before the program read the processor's hypervisor flag have no such part.
  if (const json::Node* part = fields->find("virtualization")) {
    // The part may be absent, but once present it goes straight to its reader, without the null
    // case that `read_part` allows for the system, the board, the firmware and the memory.
    auto read = read_virtualization(*part);
    if (!read) return fail(read.error());
    h.virtualization = std::move(*read);
  }
  // Records written before the program named the volumes that did not answer have no such list.
  if (fields->find("unanswered_volumes") != nullptr) {
    // `read_list` requires its key, hence the test for presence around it. Without that test,
    // older records would be refused.
    if (auto read = read_list(*fields, "unanswered_volumes", h.unanswered_volumes, read_list_text); !read) {
      return fail(read.error());
    }
  }
  // Nor those written before the hardware's error reports were watched.
  if (const json::Node* sources = fields->find("error_sources")) {
    // The key may be absent, but when it is there it must hold an array; null is refused like any
    // other type.
    if (sources->type != json::Node::Type::array)
      return fail(json::at("invalid type: " + json::describe(*sources) + ", expected a sequence", sources->end));
    for (const json::Node& item : sources->items()) {
      auto source = read_error_source(item);
      if (!source) return fail(source.error());
      h.error_sources.push_back(std::move(*source));
    }
  }
  return h;
}

}  // namespace zirtavo
