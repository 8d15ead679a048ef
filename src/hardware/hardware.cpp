// The hardware record put together from the platform's readings: the SMBIOS tables when the
// system gives them, the identity strings it shows to everyone otherwise, the disks and the
// graphics adapters; every item that cannot be learned becomes a gap with its reason.

#include <algorithm>
#include <cstdio>

#include "hardware/hardware.hpp"

namespace zirtavo::hardware {

namespace {

// Builds one Hardware value from readings that were already taken and answers questions about it.
// assemble prefers the SMBIOS tables through from_tables, falls back to the identity strings
// through from_identity, and with neither records the main items as gaps. It then adds the
// virtualization signs, disks and graphics adapters whichever source was used. Both description
// paths set the system's names before mark_vm, which judges from them whether the machine is
// virtual. is_virtual_machine and hypervisor_of later combine that verdict with the separate
// virtualization signs.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The third number is shown only from major version 3 on: 3.2 with docrev 0 gives "3.2.0", while
// 2.8 stays "2.8".
std::string version_text(const SmbiosVersion& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor);
  if (v.major >= 3) text += "." + std::to_string(v.docrev);
  return text;
}

// Empty when the name is absent, and also when shown_text yields nothing for its value.
std::optional<std::string> identity_value(const platform::DmiIdentity& identity, std::string_view name) {
  for (const auto& [key, value] : identity.values) {
    if (key == name) return shown_text(value);
  }
  return std::nullopt;
}

// Tells a value the system refused to give from one that does not exist; only the first becomes a
// gap in from_identity.
bool identity_refused(const platform::DmiIdentity& identity, std::string_view name) {
  return std::find(identity.unreadable.begin(), identity.unreadable.end(), name) != identity.unreadable.end();
}

// Three outcomes: true when a name or the firmware flag says so, false when there was evidence but
// none of it pointed to a hypervisor, and untouched when nothing was known. Manufacturer and
// product must be filled in before the call.
void mark_vm(System& system, std::optional<bool> firmware_says) {
  system.hypervisor = hypervisor_from_names(system.manufacturer.value_or(""), system.product.value_or(""));
  if (system.hypervisor || firmware_says.value_or(false)) {
    system.virtual_machine = true;
  } else if (system.manufacturer || system.product || firmware_says) {
    system.virtual_machine = false;
  }
}

std::optional<std::string> boot_mode(const platform::FirmwareReading& reading) {
  if (!reading.uefi_boot) return std::nullopt;
  return *reading.uefi_boot ? "uefi" : "legacy";
}

// Each of the five parts is either copied or listed as a gap, so a reader of the result can tell
// "absent" from "not looked at".
void from_tables(const SmbiosTable& table, const platform::FirmwareReading& reading, Hardware& out) {
  out.source = "smbios";
  out.smbios_version = version_text(table.version);
  out.tables_intact = table.complete;
  // Replaces the list instead of adding to it, so this has to run before other problems are
  // recorded.
  out.problems = table.problems;
  // Set from the firmware record and used for the system further down, so the firmware block has
  // to come first. It stays empty without that record, and mark_vm then goes by the names alone.
  std::optional<bool> vm_flag;
  if (table.firmware) {
    Firmware firmware;
    firmware.vendor = table.firmware->vendor;
    firmware.version = table.firmware->version;
    firmware.release_date = table.firmware->release_date;
    firmware.uefi_supported = table.firmware->uefi_supported;
    firmware.boot_mode = boot_mode(reading);
    vm_flag = table.firmware->virtual_machine;
    out.firmware = std::move(firmware);
  } else {
    out.gaps.push_back({"firmware", "absent des tables du micrologiciel"});
  }
  if (table.system) {
    System system;
    system.manufacturer = table.system->manufacturer;
    system.product = table.system->product;
    system.version = table.system->version;
    system.serial = table.system->serial;
    system.sku = table.system->sku;
    system.family = table.system->family;
    system.chassis = table.chassis;
    mark_vm(system, vm_flag);
    out.system = std::move(system);
  } else {
    out.gaps.push_back({"system", "absent des tables du micrologiciel"});
  }
  if (table.board) {
    out.board = Board{table.board->manufacturer, table.board->product, table.board->version};
  } else {
    out.gaps.push_back({"board", "absent des tables du micrologiciel"});
  }
  out.processors = table.processors;
  if (out.processors.empty()) out.gaps.push_back({"processors", "absent des tables du micrologiciel"});
  // Either the modules or the slot information is enough to report memory.
  if (!table.memory_devices.empty() || table.memory_slots) {
    out.memory = Memory{table.memory_slots, table.memory_devices};
  } else {
    out.gaps.push_back({"memory", "absent des tables du micrologiciel"});
  }
}

void from_identity(const platform::DmiIdentity& identity, const platform::FirmwareReading& reading, Hardware& out) {
  out.source = "dmi_id";
  // Reads one string and, if it was refused, records a gap under the dotted item name: an
  // unreadable "product_serial" becomes a gap for "system.serial". A string that is merely missing
  // leaves the field empty without a gap.
  const auto value = [&](std::string_view name, std::string_view item) {
    auto text = identity_value(identity, name);
    if (!text && identity_refused(identity, name)) out.gaps.push_back({std::string(item), std::string(needs_administrator)});
    return text;
  };
  System system;
  system.manufacturer = value("sys_vendor", "system.manufacturer");
  system.product = value("product_name", "system.product");
  system.version = value("product_version", "system.version");
  system.serial = value("product_serial", "system.serial");
  system.sku = value("product_sku", "system.sku");
  system.family = value("product_family", "system.family");
  if (const auto chassis = identity_value(identity, "chassis_type")) {
    unsigned code = 0;
    // The chassis arrives as decimal text, such as "10". Values from 0x80 up are ignored, so the
    // cast to 8 bits loses nothing.
    if (std::sscanf(chassis->c_str(), "%u", &code) == 1 && code < 0x80) system.chassis = chassis_name(static_cast<std::uint8_t>(code));
  }
  // These strings carry no firmware flag, so only the names can mark the machine as virtual.
  mark_vm(system, std::nullopt);
  out.system = std::move(system);
  out.board = Board{value("board_vendor", "board.manufacturer"), value("board_name", "board.product"),
                    value("board_version", "board.version")};
  Firmware firmware;
  firmware.vendor = value("bios_vendor", "firmware.vendor");
  firmware.version = value("bios_version", "firmware.version");
  firmware.release_date = value("bios_date", "firmware.release_date");
  firmware.boot_mode = boot_mode(reading);
  out.firmware = std::move(firmware);
  // This path fills neither processors nor memory, so both are gaps whatever the strings held.
  out.gaps.push_back({"processors", std::string(needs_administrator)});
  out.gaps.push_back({"memory", std::string(needs_administrator)});
}

// Fields passed through shown_text may end up empty; the name and the volumes go through
// valid_utf8 instead, so every volume keeps its entry.
Disk to_disk(const platform::DriveFacts& facts) {
  Disk disk;
  disk.name = json::valid_utf8(facts.name);
  disk.model = shown_text(facts.model);
  disk.vendor = shown_text(facts.vendor);
  disk.serial = shown_text(facts.serial);
  disk.firmware = shown_text(facts.firmware);
  disk.size_bytes = facts.size_bytes;
  disk.bus = shown_text(facts.bus);
  disk.rotational = facts.rotational;
  for (const auto& volume : facts.volumes) disk.volumes.push_back(json::valid_utf8(volume));
  return disk;
}

}  // namespace

// Case-sensitive substring tests in which the first match wins, so the order of the lines matters.
std::optional<std::string> hypervisor_from_names(std::string_view manufacturer, std::string_view product) {
  // Comes before QEMU because KVM guests often name QEMU as manufacturer: "QEMU" with product
  // "KVM" gives "KVM".
  if (contains(product, "KVM") || contains(manufacturer, "KVM")) return "KVM";
  if (contains(manufacturer, "QEMU") || contains(product, "QEMU")) return "QEMU";
  if (contains(manufacturer, "VMware") || contains(product, "VMware")) return "VMware";
  if (contains(manufacturer, "innotek") || contains(product, "VirtualBox")) return "VirtualBox";
  // Needs both names, since Microsoft also makes physical computers.
  if (contains(manufacturer, "Microsoft Corporation") && contains(product, "Virtual Machine")) return "Hyper-V";
  if (contains(manufacturer, "Xen") || contains(product, "HVM domU")) return "Xen";
  if (contains(manufacturer, "Parallels") || contains(product, "Parallels")) return "Parallels";
  if (contains(manufacturer, "Bochs") || contains(product, "Bochs")) return "Bochs";
  if (contains(product, "Google Compute Engine")) return "Google Compute Engine";
  if (contains(manufacturer, "Amazon EC2")) return "Amazon EC2";
  return std::nullopt;
}

// One positive sign is enough. An optional without a value does not equal true, so an unknown sign
// does not count as virtual.
bool is_virtual_machine(const Hardware& hardware) {
  return (hardware.system && hardware.system->virtual_machine == true) ||
         hardware.virtualization.processor_flag == true || hardware.virtualization.hypervisor_type.has_value();
}

// The name derived from manufacturer and product wins over the type the system reports.
std::optional<std::string> hypervisor_of(const Hardware& hardware) {
  if (hardware.system && hardware.system->hypervisor) return hardware.system->hypervisor;
  return hardware.virtualization.hypervisor_type;
}

// Mostly 16-bit PCI vendor ids, but Vulkan also gives out larger ones such as 0x10005, so the full
// 32 bits must reach the switch.
std::optional<std::string> vendor_name(std::uint32_t vendor_id) {
  switch (vendor_id) {
    case 0x1002: case 0x1022: return "AMD";
    case 0x10DE: return "NVIDIA";
    case 0x8086: return "Intel";
    case 0x13B5: return "ARM";
    case 0x5143: return "Qualcomm";
    case 0x1010: return "Imagination Technologies";
    case 0x106B: return "Apple";
    case 0x15AD: return "VMware";
    case 0x1AF4: return "Red Hat (virtio)";
    case 0x1414: return "Microsoft";
    case 0x1234: return "QEMU";
    case 0x10005: return "Mesa";
    default: return std::nullopt;
  }
}

std::string driver_version_text(std::uint32_t vendor_id, std::uint32_t packed, bool windows) {
  const auto u = [](std::uint32_t v) { return std::to_string(v); };
  if (vendor_id == 0x10DE) {
    // Fields of 10, 8, 8 and 6 bits.
    return u(packed >> 22) + "." + u((packed >> 14) & 0xFF) + "." + u((packed >> 6) & 0xFF) + "." + u(packed & 0x3F);
  }
  // Intel's Windows drivers use 18 and 14 bits: 1656895 is 101 * 16384 + 2111, giving "101.2111".
  // Elsewhere Intel falls through to the common layout.
  if (vendor_id == 0x8086 && windows) return u(packed >> 14) + "." + u(packed & 0x3FFF);
  // Vulkan's own layout of 10, 10 and 12 bits.
  return u(packed >> 22) + "." + u((packed >> 12) & 0x3FF) + "." + u(packed & 0xFFF);
}

Hardware assemble(const platform::FirmwareReading& firmware, const std::vector<platform::DriveFacts>& drives,
                  const std::optional<std::vector<GraphicsFacts>>& graphics, std::string_view graphics_gap,
                  bool windows) {
  Hardware out;
  // Becomes true once a source has filled in the description; each later source is tried only
  // while it is false.
  bool described = false;
  if (firmware.tables) {
    const auto& t = *firmware.tables;
    // A view of the reading's bytes without a copy; it is used only during this call, while
    // `firmware` is alive.
    const auto table = std::span(reinterpret_cast<const std::uint8_t*>(t.table.data()), t.table.size());
    if (!t.entry_point.empty()) {
      const auto entry = std::span(reinterpret_cast<const std::uint8_t*>(t.entry_point.data()), t.entry_point.size());
      if (auto parsed = parse_smbios(entry, table)) {
        from_tables(*parsed, firmware, out);
        described = true;
      } else {
        // A failed parse keeps its message but leaves `described` false, so the identity strings
        // still get their turn.
        out.problems.push_back(parsed.error());
      }
    } else {
      // Without an entry point the version comes from separately supplied numbers, with 0 for
      // those unknown.
      const SmbiosVersion version{t.major.value_or(0), t.minor.value_or(0), t.docrev.value_or(0)};
      // The size is capped before the cast; a table of 4 GiB or more would otherwise wrap to a
      // small length.
      from_tables(parse_table(table, version, static_cast<std::uint32_t>(std::min<std::size_t>(t.table.size(), UINT32_MAX))),
                  firmware, out);
      described = true;
    }
  }
  if (!described && firmware.identity) {
    from_identity(*firmware.identity, firmware, out);
    described = true;
  }
  if (!described) {
    out.source = "none";
    // The system's own error text is preferred as the reason, and the same reason is given for all
    // five items.
    const std::string reason = firmware.tables_error.empty() ? "non fourni par le syst\u00e8me" : firmware.tables_error;
    for (const char* item : {"system", "board", "firmware", "processors", "memory"}) out.gaps.push_back({item, reason});
  }

  out.virtualization.processor_flag = firmware.hypervisor_flag;
  out.virtualization.hypervisor_type = shown_text(firmware.hypervisor_type);

  for (const auto& drive : drives) out.disks.push_back(to_disk(drive));
  if (out.disks.empty()) out.gaps.push_back({"disks", "aucun disque physique trouv\u00e9"});

  if (graphics) {
    for (const auto& adapter : *graphics) {
      GraphicsAdapter a;
      a.name = shown_text(adapter.name).value_or("");
      // A vendor id of 0 is an adapter named by the system alone, without its driver's word.
      if (adapter.vendor_id != 0) {
        a.vendor = vendor_name(adapter.vendor_id);
        if (!a.vendor) {
          // Holds "0x", up to 8 digits and the terminator, 11 bytes at most. Short ids are padded,
          // so 0x1F is shown as "0x001F".
          char hex[16];
          std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(adapter.vendor_id));
          a.vendor = hex;
        }
        a.driver_version = driver_version_text(adapter.vendor_id, adapter.driver_version, windows);
      }
      a.driver = shown_text(adapter.driver_name);
      a.driver_info = shown_text(adapter.driver_info);
      out.graphics.push_back(std::move(a));
    }
  }
  // A given reason is recorded even when adapters were found; the "no adapter" gap is used only
  // without one, for a missing list and an empty one alike.
  if (!graphics_gap.empty()) {
    out.gaps.push_back({"graphics", std::string(graphics_gap)});
  } else if (out.graphics.empty()) {
    out.gaps.push_back({"graphics", "aucun adaptateur Vulkan"});
  }
  return out;
}

}  // namespace zirtavo::hardware
