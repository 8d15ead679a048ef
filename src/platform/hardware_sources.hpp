#pragma once
// Where the machine's hardware identity comes from: the firmware's SMBIOS tables as raw bytes
// (or, where the system hides them from an ordinary user, the subset it shows to everyone) and
// the physical disks as the system describes them. Nothing here decodes the tables; every read
// runs with a deadline, so a disk that never answers holds no one up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zirtavo::platform {

// The SMBIOS tables as the system hands them: the entry point's bytes (Linux) or the version
// the system gives beside the table (Windows), and the table's bytes.
struct FirmwareTables {
  std::string entry_point;
  std::optional<std::uint8_t> major, minor, docrev;
  std::string table;
};

// The identity strings that the system shows without the tables (Linux /sys/class/dmi/id):
// name and value pairs by the file's name, and the names it refused to an ordinary user.
struct DmiIdentity {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> unreadable;
};

struct FirmwareReading {
  std::optional<FirmwareTables> tables;
  std::string tables_error;  // why there are no tables, in the user's words
  std::optional<DmiIdentity> identity;
  std::optional<bool> uefi_boot;  // how the running system was started, when it says
  // Whether the processor says it runs under a hypervisor (CPUID leaf 1, ECX bit 31; on Linux the
  // `hypervisor` flag of /proc/cpuinfo), when it can be asked; and the hypervisor's own name for
  // itself where the system shows it (Linux /sys/hypervisor/type, "xen"), else empty.
  std::optional<bool> hypervisor_flag;
  std::string hypervisor_type;
};

// One physical disk. Texts are the system's bytes, not necessarily valid UTF-8.
struct DriveFacts {
  std::string name;  // "nvme0n1", "sda", "\\.\PhysicalDrive0"
  std::string model, vendor, serial, firmware;
  std::optional<std::uint64_t> size_bytes;
  std::string bus;  // "NVMe", "SATA", "USB", "virtio", "SCSI", ... or empty
  std::optional<bool> rotational;
  std::vector<std::string> volumes;  // mount points or drive letters living on it
};

struct HealthBytes;  // platform/disk_health.hpp

class HardwareSources {
 public:
  virtual ~HardwareSources() = default;
  virtual FirmwareReading firmware() const = 0;
  // The physical disks, each asked within the deadline; one that does not answer in time is
  // listed by name alone.
  virtual std::vector<DriveFacts> drives() const = 0;
  // Each drive's own health record (platform/disk_health.hpp), in the order of `drives`, asked
  // within the health deadline; sources that cannot ask drives give none.
  virtual std::vector<HealthBytes> health(const std::vector<DriveFacts>& drives) const;
};

inline constexpr std::chrono::milliseconds hardware_deadline{1500};

// The sources of the machine whose system files live under `root` ("/" for this machine).
std::unique_ptr<HardwareSources> open_hardware_sources(const std::filesystem::path& root = "/",
                                                       std::chrono::milliseconds deadline = hardware_deadline);

}  // namespace zirtavo::platform
