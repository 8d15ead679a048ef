// The hardware sources of a Linux machine: the SMBIOS tables that the kernel exports under
// /sys/firmware/dmi/tables (readable by root only), the identity strings of /sys/class/dmi/id
// (partly readable by everyone), and the disks of /sys/block with their mounted partitions.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include "core/detached_call.hpp"
#include "platform/disk_health.hpp"
#include "platform/hardware_sources.hpp"
#include "platform/linux/mountinfo.hpp"
#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {

namespace {

using namespace linux_files;
namespace fs = std::filesystem;

// The identity files the kernel writes from the tables; the serials and the UUID are root's.
constexpr std::string_view identity_names[] = {
    "sys_vendor",   "product_name", "product_version", "product_serial", "product_sku",
    "product_family", "board_vendor", "board_name",    "board_version",  "board_serial",
    "chassis_type", "bios_vendor",  "bios_version",    "bios_date",
};

std::string trimmed(const std::string& text) { return std::string(trim(text)); }

// The `hypervisor` flag of the first processor's "flags" line; nothing where the processors
// list no flags (a processor other than x86).
std::optional<bool> hypervisor_flag(const fs::path& root) {
  // An unreadable cpuinfo gives nothing, the same answer as processors that list no flags, so a
  // caller sees false only when a flags line was really read.
  const auto cpuinfo = read_file(root / "proc/cpuinfo");
  if (!cpuinfo) return std::nullopt;
  std::optional<bool> found;
  for_each_line(*cpuinfo, [&](std::string_view line) {
    // Once `found` holds a value the later lines are skipped, so one processor decides for all.
    // The prefix test is only a cheap filter: the key is padded before its colon, and a longer key
    // that also starts with "flags" must not match, so the trimmed key is compared whole.
    if (found || !line.starts_with("flags")) return;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "flags") return;
    std::string_view flags = line.substr(colon + 1);
    // From here the answer is a definite no unless the word turns up; without this line a machine
    // with flags but no hypervisor would look like one that lists none.
    found = false;
    while (!flags.empty()) {
      flags = trim(flags);
      const auto end = flags.find_first_of(" \t");
      // Whole words are compared, so a flag that merely contains the word does not count. For "fpu
      // hypervisor" the first pass takes "fpu" and cuts it off, the second finds no separator,
      // takes the rest as the last word and then stops.
      if (flags.substr(0, end) == "hypervisor") found = true;
      if (end == std::string_view::npos) break;
      flags.remove_prefix(end);
    }
  });
  return found;
}

FirmwareReading read_firmware(const fs::path& root) {
  FirmwareReading reading;
  const auto tables = root / "sys/firmware/dmi/tables";
  const auto entry = read_file(tables / "smbios_entry_point");
  const auto table = read_file(tables / "DMI");
  // The entry point and the table are kept only as a pair; when one is missing the other is
  // dropped and a reason is given instead.
  if (entry && table) {
    reading.tables = FirmwareTables{*entry, std::nullopt, std::nullopt, std::nullopt, *table};
  } else {
    // When both reads failed, the entry point's error decides the message.
    const int error = entry ? table.error() : entry.error();
    reading.tables_error = (error == EACCES || error == EPERM) ? "non lisible sans droits d\u2019administrateur"
                                                               : "tables SMBIOS absentes";
  }
  {
    const auto directory = root / "sys/class/dmi/id";
    std::error_code ignored;
    if (fs::is_directory(directory, ignored)) {
      DmiIdentity identity;
      for (const auto name : identity_names) {
        const auto value = read_file(directory / name);
        if (value) {
          identity.values.emplace_back(std::string(name), trimmed(*value));
        } else if (value.error() == EACCES || value.error() == EPERM) {
          // A refused file is recorded by name, so that a value withheld from this user can be
          // told from one the machine does not have; a file that fails for another reason appears
          // in neither list.
          identity.unreadable.emplace_back(name);
        }
      }
      reading.identity = std::move(identity);
    }
  }
  std::error_code ignored;
  // The kernel creates the efi directory only when it was booted through UEFI. Its absence proves
  // a legacy boot only if sys/firmware itself is there; with neither directory the field is left
  // untouched.
  if (fs::is_directory(root / "sys/firmware/efi", ignored)) {
    reading.uefi_boot = true;
  } else if (fs::is_directory(root / "sys/firmware", ignored)) {
    reading.uefi_boot = false;
  }
  reading.hypervisor_flag = hypervisor_flag(root);
  if (const auto type = read_line(root / "sys/hypervisor/type")) reading.hypervisor_type = trimmed(*type);
  return reading;
}

// Block devices that are not disks: loop files, RAM disks, device-mapper and RAID volumes
// built from disks listed on their own, network block devices, floppies and optical drives.
bool is_disk_name(std::string_view name) {
  for (const std::string_view prefix : {"loop", "ram", "zram", "dm-", "md", "nbd", "fd", "sr"}) {
    if (name.substr(0, prefix.size()) == prefix) return false;
  }
  // The boot and replay-protected areas of an eMMC chip are block devices of their own.
  const bool emmc_area = name.substr(0, 6) == "mmcblk" &&
                         (name.find("boot") != std::string_view::npos || name.find("rpmb") != std::string_view::npos);
  // For example mmcblk0 is kept, while mmcblk0boot0 and mmcblk0rpmb are refused.
  return !emmc_area;
}

// Goes from the surest sign to the weakest, and the order matters: USB and SATA disks are also
// named sd*, so that name means plain SCSI only after the device path has shown no other bus. An
// empty result means the bus is unknown.
std::string bus_of(std::string_view name, const fs::path& block) {
  if (name.substr(0, 4) == "nvme") return "NVMe";
  if (name.substr(0, 2) == "vd") return "virtio";
  std::error_code error;
  // Entries of /sys/block are links; resolving them gives the device's place in the tree, whose
  // parent directories name the buses it hangs from.
  const auto device = fs::canonical(block, error).generic_string();
  if (error) return {};
  if (device.find("/usb") != std::string::npos) return "USB";
  if (device.find("/virtio") != std::string::npos) return "virtio";
  if (device.find("/ata") != std::string::npos) return "SATA";
  if (device.find("/mmc") != std::string::npos) return "MMC";
  if (name.substr(0, 2) == "sd") return "SCSI";
  return {};
}

// The unit serial number page of a SCSI or SATA disk: four header bytes, then the serial.
std::string vpd_serial(const fs::path& device) {
  const auto page = read_file(device / "vpd_pg80");
  // A page of four bytes or fewer has a header and no serial.
  if (!page || page->size() <= 4) return {};
  return trimmed(page->substr(4));
}

// Collects one disk's facts from its sysfs directory. A missing attribute leaves its field empty
// or unset and does not stop the rest, so a partly described disk is still reported.
DriveFacts read_drive(const fs::path& root, const std::string& name, const std::vector<Mount>& mounts) {
  const auto block = root / "sys/block" / name;
  DriveFacts drive;
  drive.name = name;
  const auto device = block / "device";
  drive.model = read_line(device / "model").value_or("");
  drive.vendor = read_line(device / "vendor").value_or("");
  drive.serial = read_line(device / "serial").value_or("");
  drive.firmware = read_line(device / "firmware_rev").value_or("");
  // NVMe disks publish firmware_rev, SCSI ones rev.
  if (drive.firmware.empty()) drive.firmware = read_line(device / "rev").value_or("");
  if (drive.serial.empty()) drive.serial = vpd_serial(device);
  if (const auto sectors = read_line(block / "size")) {
    // The kernel counts this size in 512-byte units whatever the disk's real sector size:
    // 1953525168 gives 1000204886016 bytes. A count whose product would not fit in 64 bits is
    // ignored.
    if (const auto count = parse_unsigned(*sectors); count && *count <= UINT64_MAX / 512) drive.size_bytes = *count * 512;
  }
  if (const auto rotational = read_line(block / "queue/rotational")) {
    if (*rotational == "0") drive.rotational = false;
    if (*rotational == "1") drive.rotational = true;
  }
  // Must be set before the vendor check below, which depends on it.
  drive.bus = bus_of(name, block);
  // A virtio disk's "vendor" is the virtio device's PCI vendor id, not a maker's name.
  if (drive.bus == "virtio" && drive.vendor.rfind("0x", 0) == 0) drive.vendor.clear();

  // The disk's own device number and its partitions' ("8:0", "8:1", ...).
  std::vector<std::string> numbers;
  if (const auto dev = read_line(block / "dev")) numbers.push_back(*dev);
  std::error_code error;
  for (fs::directory_iterator it(block, error), end; !error && it != end; it.increment(error)) {
    const auto part = it->path().filename().string();
    // Partitions are subdirectories that begin with the disk's name, such as sda1 inside sda; this
    // passes over others such as queue and holders.
    if (part.rfind(name, 0) != 0) continue;
    if (const auto dev = read_line(it->path() / "dev")) numbers.push_back(*dev);
  }
  for (const auto& mount : mounts) {
    if (std::find(numbers.begin(), numbers.end(), mount.device) == numbers.end()) continue;
    // A mount whose root is not "/" shows only a subdirectory of the file system, as a bind mount
    // can, and is not counted as a volume.
    if (mount.root != "/") continue;
    if (std::find(drive.volumes.begin(), drive.volumes.end(), mount.mount_point) == drive.volumes.end()) {
      drive.volumes.push_back(mount.mount_point);
    }
  }
  return drive;
}

// Answers each question by reading the tree under `root_` afresh; nothing is cached between calls.
// Firmware and disk reads run as tasks bounded by `deadline_`, and a task without a result is
// turned into a placeholder, not an error.
class LinuxHardwareSources final : public HardwareSources {
 public:
  LinuxHardwareSources(fs::path root, std::chrono::milliseconds deadline) : root_(std::move(root)), deadline_(deadline) {}

  FirmwareReading firmware() const override {
    std::vector<std::function<FirmwareReading()>> work;
    // The task owns a copy of the root, so it does not refer to this object.
    work.emplace_back([root = root_] { return read_firmware(root); });
    auto results = call_all_within(std::move(work), deadline_);
    if (results.front()) return std::move(*results.front());
    FirmwareReading late;
    late.tables_error = "pas de r\u00e9ponse du syst\u00e8me dans le d\u00e9lai";
    return late;
  }

  std::vector<DriveFacts> drives() const override {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(root_ / "sys/block", error), end; !error && it != end; it.increment(error)) {
      auto name = it->path().filename().string();
      std::error_code missing;
      // Virtual block devices have no device entry, so this drops those that the name filter does
      // not know.
      if (is_disk_name(name) && fs::exists(it->path() / "device", missing)) names.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting keeps the report stable. The order must not change
    // afterwards, because results are matched to names by index.
    std::sort(names.begin(), names.end());
    const auto mountinfo = read_file(root_ / "proc/self/mountinfo");
    // Parsed once and shared by the tasks, each of which holds a reference that keeps the list
    // alive. If mountinfo cannot be read the list is empty and the disks simply show no volumes.
    auto mounts = std::make_shared<std::vector<Mount>>(mountinfo ? parse_mountinfo(*mountinfo) : std::vector<Mount>{});
    std::vector<std::function<DriveFacts()>> work;
    for (const auto& name : names) {
      work.emplace_back([root = root_, name, mounts] { return read_drive(root, name, *mounts); });
    }
    auto results = call_all_within(std::move(work), deadline_);
    std::vector<DriveFacts> drives;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (results[i]) {
        drives.push_back(std::move(*results[i]));
      } else {
        // A disk that gave no result keeps its place in the list with only its name filled in, so
        // it does not vanish from the report.
        DriveFacts silent;
        silent.name = names[i];
        drives.push_back(std::move(silent));
      }
    }
    return drives;
  }

 std::vector<HealthBytes> health(const std::vector<DriveFacts>& drives) const override {
    return read_disk_health(drives, root_);
  }

 private:
  // Paths are joined to it without a leading slash, since joining an absolute path would discard
  // the root and read the real machine instead.
  fs::path root_;
  std::chrono::milliseconds deadline_;
};

}  // namespace

// Construction only stores the two values; no file is read until a method is called.
std::unique_ptr<HardwareSources> open_hardware_sources(const fs::path& root, std::chrono::milliseconds deadline) {
  return std::make_unique<LinuxHardwareSources>(root, deadline);
}

}  // namespace zirtavo::platform
