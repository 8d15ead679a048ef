// Disk health records on Linux: NVMe controllers answer the Get Log Page admin command on their
// character device (/dev/nvmeN), SATA disks and the USB bridges that pass ATA commands through
// answer SMART commands sent with SG_IO on their block device (/dev/sdX). Both devices are
// root's, so an ordinary user is told that administrator rights are needed.

#include "platform/disk_health.hpp"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <system_error>

#include "core/detached_call.hpp"
#include "platform/linux/ata_pass_through.hpp"
#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {

namespace {

namespace fs = std::filesystem;
using namespace linux_files;

constexpr unsigned command_timeout_ms = 1500;

class Device {
 public:
  explicit Device(int fd) : fd_(fd) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string error_text(int error) { return std::system_category().message(error); }

bool refused(int error) { return error == EACCES || error == EPERM; }

std::string starts(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix ? std::string(prefix) : std::string();
}

// The NVMe controller of a namespace block device: its "device" link names it (nvme0); else
// the name's own prefix ("nvme0n1" -> "nvme0").
std::string nvme_controller(const fs::path& root, const std::string& name) {
  std::error_code error;
  const auto target = fs::read_symlink(root / "sys/block" / name / "device", error);
  if (!error) {
    const auto controller = target.filename().string();
    if (controller.rfind("nvme", 0) == 0) return controller;
  }
  const auto n = name.find('n', 4);
  return n == std::string::npos ? name : name.substr(0, n);
}

// SCSI host drivers of hardware RAID controllers: their disks are volumes the controller
// builds, whose members it keeps to itself.
bool behind_raid_controller(const fs::path& root, const std::string& name) {
  std::error_code error;
  auto device = fs::canonical(root / "sys/block" / name / "device", error);
  if (error) return false;
  for (auto dir = device; dir.has_parent_path() && dir != dir.parent_path(); dir = dir.parent_path()) {
    const auto leaf = dir.filename().string();
    if (leaf.rfind("host", 0) != 0) continue;
    const auto driver = read_line(dir / "scsi_host" / leaf / "proc_name").value_or("");
    for (const std::string_view raid : {"megaraid_sas", "megaraid", "hpsa", "cciss", "aacraid", "smartpqi", "arcmsr",
                                        "3w-9xxx", "3w-sas", "3w-xxxx", "mpi3mr"}) {
      if (driver == raid) return true;
    }
    return false;
  }
  return false;
}

HealthBytes unavailable(std::string why) {
  HealthBytes bytes;
  bytes.unavailable = std::move(why);
  return bytes;
}

HealthBytes read_nvme(const fs::path& root, const std::string& name) {
  const auto path = root / "dev" / nvme_controller(root, name);
  const Device device(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (device.get() < 0) {
    const int error = errno;
    if (refused(error)) return unavailable(std::string(health_needs_rights));
    return unavailable("contr\u00f4leur NVMe inaccessible (" + error_text(error) + ")");
  }
  std::array<std::uint8_t, 512> page{};
  nvme_admin_cmd command{};
  command.opcode = 0x02;  // Get Log Page
  command.nsid = 0xFFFFFFFF;
  command.addr = reinterpret_cast<std::uintptr_t>(page.data());
  command.data_len = page.size();
  // Log identifier 02h, and the number of dwords less one in the upper half.
  command.cdw10 = 0x02 | ((page.size() / 4 - 1) << 16);
  command.timeout_ms = command_timeout_ms;
  const int status = ::ioctl(device.get(), NVME_IOCTL_ADMIN_CMD, &command);
  if (status < 0) {
    const int error = errno;
    if (refused(error)) return unavailable(std::string(health_needs_rights));
    return unavailable("journal de sant\u00e9 NVMe illisible (" + error_text(error) + ")");
  }
  if (status > 0) {
    return unavailable("le disque NVMe a refus\u00e9 la lecture de son journal de sant\u00e9 (statut " +
                       std::to_string(status) + ")");
  }
  HealthBytes bytes;
  bytes.protocol = "nvme";
  bytes.nvme_log.assign(reinterpret_cast<const char*>(page.data()), page.size());
  return bytes;
}

HealthBytes read_ata(const fs::path& root, const std::string& name) {
  if (behind_raid_controller(root, name)) return unavailable(std::string(health_raid));
  const auto path = root / "dev" / name;
  const Device device(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (device.get() < 0) {
    const int error = errno;
    if (refused(error)) return unavailable(std::string(health_needs_rights));
    return unavailable("disque inaccessible (" + error_text(error) + ")");
  }
  using linux_ata::AtaCommand;
  constexpr std::uint8_t smart = 0xB0;
  const auto smart_command = [](std::uint8_t feature, bool reads) {
    return AtaCommand{smart, feature, 1, 0, 0x4F, 0xC2, reads};
  };
  const auto data = linux_ata::send(device.get(), smart_command(0xD0, true), command_timeout_ms);
  if (!data) {
    if (refused(data.error())) return unavailable(std::string(health_needs_rights));
    return unavailable("le disque ne r\u00e9pond pas aux commandes SMART ATA (" + error_text(data.error()) + ")");
  }
  HealthBytes bytes;
  bytes.protocol = "ata";
  bytes.ata_data = data->sector;
  if (const auto identify = linux_ata::send(device.get(), AtaCommand{0xEC, 0, 1, 0, 0, 0, true}, command_timeout_ms)) {
    bytes.ata_identify = identify->sector;
  }
  if (const auto thresholds = linux_ata::send(device.get(), smart_command(0xD1, true), command_timeout_ms)) {
    bytes.ata_thresholds = thresholds->sector;
  } else {
    bytes.notes.push_back("seuils SMART illisibles (" + error_text(thresholds.error()) + ")");
  }
  if (const auto status = linux_ata::send(device.get(), smart_command(0xDA, false), command_timeout_ms)) {
    bytes.ata_status = status->registers;
  } else {
    bytes.notes.push_back("autodiagnostic SMART illisible (" + error_text(status.error()) + ")");
  }
  return bytes;
}

HealthBytes read_one(const fs::path& root, const DriveFacts& drive) {
  const auto& name = drive.name;
  if (drive.bus == "virtio" || !starts(name, "vd").empty() || !starts(name, "xvd").empty()) {
    return unavailable(std::string(health_virtual_disk));
  }
  if (drive.bus == "NVMe" || !starts(name, "nvme").empty()) return read_nvme(root, name);
  if (drive.bus == "MMC" || !starts(name, "mmcblk").empty()) {
    return unavailable("carte m\u00e9moire ou puce eMMC sans donn\u00e9es SMART");
  }
  if (!starts(name, "sd").empty()) return read_ata(root, name);
  return unavailable("type de disque sans donn\u00e9es SMART connues");
}

}  // namespace

// FIXME: a drive stuck in an ioctl leaves its reading thread behind at each call (every run's
// hardware record, and before and after each storage test): there is no guard yet that keeps it
// to one stuck reader per drive, as the volume queries have.
std::vector<HealthBytes> read_disk_health(const std::vector<DriveFacts>& drives, const fs::path& root,
                                          std::chrono::milliseconds deadline) {
  std::vector<std::function<HealthBytes()>> work;
  for (const auto& drive : drives) work.emplace_back([root, drive] { return read_one(root, drive); });
  auto results = call_all_within(std::move(work), deadline);
  std::vector<HealthBytes> out;
  for (auto& result : results) out.push_back(result ? std::move(*result) : unavailable(std::string(health_late)));
  return out;
}

}  // namespace zirtavo::platform
