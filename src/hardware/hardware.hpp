#pragma once
// The machine's hardware identity: system, board, firmware, processors and memory modules as
// the firmware's SMBIOS tables describe them, the physical disks and the graphics adapters
// with their drivers. Everything here works on values handed in: the SMBIOS parser takes bytes,
// the assembly takes what the platform layer and the GPU layer read. Every item is optional,
// and every item that could not be learned says why in the record's gaps.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "hardware/smart_health.hpp"
#include "platform/hardware_errors.hpp"
#include "platform/hardware_sources.hpp"

namespace zirtavo::hardware {

// ---- SMBIOS ----

struct SmbiosVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t docrev = 0;
  bool operator==(const SmbiosVersion&) const = default;
};

// What an entry point says about the table it points at.
struct EntryPoint {
  SmbiosVersion version;
  bool is_64_bit = false;                          // the 3.x "_SM3_" form
  std::uint32_t table_length = 0;                  // exact (2.x) or a maximum (3.x)
  std::optional<std::uint16_t> structure_count;    // 2.x only
  bool checksum_ok = true;
};

// Reads a 2.x ("_SM_" with its "_DMI_" part, or a bare "_DMI_") or 3.x ("_SM3_") entry point.
// Fails with the reason when the bytes are not one.
Result<EntryPoint> parse_entry_point(std::span<const std::uint8_t> bytes);

struct SmbiosSystem {
  std::optional<std::string> manufacturer, product, version, serial, sku, family;
};
struct SmbiosBoard {
  std::optional<std::string> manufacturer, product, version, serial;
};
struct SmbiosFirmware {
  std::optional<std::string> vendor, version, release_date;
  std::optional<bool> uefi_supported;       // "UEFI is supported" characteristic
  std::optional<bool> virtual_machine;      // "the table describes a virtual machine"
};
struct SmbiosProcessor {
  std::optional<std::string> socket, manufacturer, version;
  std::optional<std::uint32_t> max_speed_mhz, current_speed_mhz;
  std::optional<std::uint32_t> cores, threads;
  bool populated = false;
  bool operator==(const SmbiosProcessor&) const = default;
};
struct SmbiosMemoryDevice {
  std::optional<std::string> locator, bank;
  bool installed = false;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> type, form_factor;
  std::optional<std::uint32_t> speed_mts, configured_speed_mts;
  std::optional<std::string> manufacturer, part_number, serial;
  std::optional<std::uint32_t> rank;
  std::optional<std::uint32_t> configured_voltage_mv;
  bool operator==(const SmbiosMemoryDevice&) const = default;
};

// What the parser takes out of a table. `complete` is false when the table breaks its own
// rules (a length past the end, a structure shorter than its header, strings without their
// end, a structure shorter than its version needs); `problems` says what was met, and every
// structure before the break is kept.
struct SmbiosTable {
  SmbiosVersion version;
  std::size_t structures = 0;
  bool complete = true;
  std::vector<std::string> problems;
  std::optional<SmbiosSystem> system;
  std::optional<SmbiosBoard> board;
  std::optional<SmbiosFirmware> firmware;
  std::optional<std::string> chassis;
  std::vector<SmbiosProcessor> processors;
  std::optional<std::uint32_t> memory_slots;  // sum of the system memory arrays' device counts
  std::vector<SmbiosMemoryDevice> memory_devices;
};

// Walks the structures of `table`. `declared_length` is the entry point's length (an exact
// length for 2.x, a maximum for 3.x), `structure_count` the 2.x count; the walk never reads
// past `table` whatever they say, and allocates only for structures actually present.
SmbiosTable parse_table(std::span<const std::uint8_t> table, SmbiosVersion version,
                        std::optional<std::uint32_t> declared_length = std::nullopt,
                        std::optional<std::uint16_t> structure_count = std::nullopt);

// Entry point then table, as the system hands them.
Result<SmbiosTable> parse_smbios(std::span<const std::uint8_t> entry_point, std::span<const std::uint8_t> table);

// A string from the tables made safe to show: invalid UTF-8 replaced, control characters
// replaced by U+FFFD, white space trimmed at both ends; nothing when that leaves it empty.
std::optional<std::string> shown_text(std::string_view bytes);

// The table's names for the memory types, form factors and chassis types ("DDR4", "SODIMM",
// "Notebook"); nothing for a value the table reserves or does not define.
std::optional<std::string> memory_type_name(std::uint8_t code);
std::optional<std::string> form_factor_name(std::uint8_t code);
std::optional<std::string> chassis_name(std::uint8_t code);

// ---- The record ----

struct System {
  std::optional<std::string> manufacturer, product, version, serial, sku, family, chassis;
  std::optional<bool> virtual_machine;
  std::optional<std::string> hypervisor;
  bool operator==(const System&) const = default;
};
struct Board {
  std::optional<std::string> manufacturer, product, version;
  bool operator==(const Board&) const = default;
};
struct Firmware {
  std::optional<std::string> vendor, version, release_date;
  std::optional<bool> uefi_supported;
  std::optional<std::string> boot_mode;  // "uefi" or "legacy", as the running system was started
  bool operator==(const Firmware&) const = default;
};
using Processor = SmbiosProcessor;
using MemoryModule = SmbiosMemoryDevice;

struct Memory {
  std::optional<std::uint32_t> slots;
  std::vector<MemoryModule> devices;  // every slot the tables list, empty ones included
  bool operator==(const Memory&) const = default;
};

struct Disk {
  std::string name;
  std::optional<std::string> model, vendor, serial, firmware;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> bus;
  std::optional<bool> rotational;
  std::vector<std::string> volumes;
  std::optional<DiskHealth> health = std::nullopt;  // the drive's own health record and its verdict, when asked
  bool operator==(const Disk&) const = default;
};

struct GraphicsAdapter {
  std::string name;
  std::optional<std::string> vendor, driver, driver_version, driver_info;
  bool operator==(const GraphicsAdapter&) const = default;
};

// An item that could not be learned and why ("memory", "non lisible sans droits d'administrateur").
struct Gap {
  std::string item;
  std::string reason;
  bool operator==(const Gap&) const = default;
};

// What the processor and the system say of a hypervisor beneath them, apart from the firmware's
// tables (which a virtual machine may not have).
struct Virtualization {
  std::optional<bool> processor_flag;          // CPUID leaf 1, ECX bit 31
  std::optional<std::string> hypervisor_type;  // the system's name for it ("xen"), where it shows one
  bool operator==(const Virtualization&) const = default;
};

struct Hardware {
  std::string source;  // "smbios", "dmi_id" or "none"
  std::optional<std::string> smbios_version;
  // Whether the SMBIOS tables kept their own rules to the end (false: read up to the first
  // break); nothing when no tables were read (`source` other than "smbios").
  std::optional<bool> tables_intact;
  std::vector<std::string> problems;
  std::optional<System> system;
  std::optional<Board> board;
  std::optional<Firmware> firmware;
  std::vector<Processor> processors;
  std::optional<Memory> memory;
  std::vector<Disk> disks;
  std::vector<GraphicsAdapter> graphics;
  std::vector<Gap> gaps;
  Virtualization virtualization;
  // The mount points whose size query did not answer in time (a share whose server is gone):
  // their volumes are missing from the host's list, and are named here instead.
  std::vector<std::string> unanswered_volumes;
  // The sources of the hardware's own error reports that this machine offers, watched during
  // every test, and the ones it does not, with why.
  std::vector<platform::ErrorSourceState> error_sources;
  bool operator==(const Hardware&) const = default;
};

inline constexpr std::string_view needs_administrator = "non lisible sans droits d\u2019administrateur";

// What the GPU layer says of one adapter, before decoding.
struct GraphicsFacts {
  std::string name;
  std::uint32_t vendor_id = 0;
  std::uint32_t driver_version = 0;  // as the driver packs it
  std::string driver_name;           // empty when the driver gives none
  std::string driver_info;
};

// The driver version as its vendor writes it: NVIDIA's 10.8.8.6 bits, Intel's Windows 18.14
// bits, every other one the Vulkan major.minor.patch form.
std::string driver_version_text(std::uint32_t vendor_id, std::uint32_t packed, bool windows);
// The vendor's name from its PCI id; nothing for an unknown one.
std::optional<std::string> vendor_name(std::uint32_t vendor_id);

// Builds the record from what the platform layer read and the GPU adapters (nothing when no
// Vulkan driver answered: `graphics_gap` then says why).
Hardware assemble(const platform::FirmwareReading& firmware, const std::vector<platform::DriveFacts>& drives,
                  const std::optional<std::vector<GraphicsFacts>>& graphics, std::string_view graphics_gap,
                  bool windows);

// Known hypervisors by the system's maker and product names.
std::optional<std::string> hypervisor_from_names(std::string_view manufacturer, std::string_view product);

// The disk that holds `folder` (an absolute, canonical path): the one with the longest of its
// volumes' mount points that contains it; nothing when no disk lists such a volume.
const Disk* disk_holding(const Hardware& hardware, const std::filesystem::path& folder);

// Sets each disk's health from what its drive answered (`health[i]` for `hardware.disks[i]`).
void attach_health(Hardware& hardware, const std::vector<platform::HealthBytes>& health);

json::Record to_json(const Hardware& hardware);

// Whether the machine is virtual, by its tables or its processor's flag, and the hypervisor's
// name when one is known.
bool is_virtual_machine(const Hardware& hardware);
std::optional<std::string> hypervisor_of(const Hardware& hardware);

}  // namespace zirtavo::hardware
