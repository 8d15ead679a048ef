// The hardware sources of a Windows machine: the SMBIOS tables from the firmware table
// provider ('RSMB', open to every user) and each physical drive's storage properties, asked
// through a handle opened without read or write access (which needs no administrator rights
// and touches no data).

#include <windows.h>
#include <winioctl.h>
#include <cpuid.h>

#include <cstring>
#include <functional>

#include "core/detached_call.hpp"
#include "platform/disk_health.hpp"
#include "platform/hardware_sources.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

using windows::Handle;

FirmwareReading read_firmware() {
  FirmwareReading reading;
  // The provider signature 'RSMB', as the four-character constant the system expects.
  constexpr DWORD provider = (DWORD{'R'} << 24) | (DWORD{'S'} << 16) | (DWORD{'M'} << 8) | DWORD{'B'};
  const UINT size = GetSystemFirmwareTable(provider, 0, nullptr, 0);
  if (size == 0) {
    reading.tables_error = windows::last_error_text();
  } else {
    std::string buffer(size, '\0');
    const UINT got = GetSystemFirmwareTable(provider, 0, buffer.data(), size);
    // RawSMBIOSData: calling method, major, minor, DMI revision, 32-bit length, then the table.
    if (got < 8 || got > size) {
      reading.tables_error = "tables SMBIOS illisibles";
    } else {
      DWORD length = 0;
      std::memcpy(&length, buffer.data() + 4, sizeof length);
      const std::size_t available = got - 8;
      FirmwareTables tables;
      tables.major = static_cast<std::uint8_t>(buffer[1]);
      tables.minor = static_cast<std::uint8_t>(buffer[2]);
      tables.docrev = static_cast<std::uint8_t>(buffer[3]);
      tables.table = buffer.substr(8, length < available ? length : available);
      reading.tables = std::move(tables);
    }
  }
  // CPUID leaf 1 sets bit 31 of ECX under a hypervisor (the bit is reserved, and clear, on the
  // bare processor).
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) reading.hypervisor_flag = (ecx >> 31) & 1u;
  // FIXME: the boot mode stays unknown here. GetFirmwareType answers it on Windows 8 and later,
  // but Wine exports it as a stub that ends the calling thread, so it needs a guard first.
  return reading;
}

std::string bus_name(STORAGE_BUS_TYPE bus) {
  switch (bus) {
    case BusTypeNvme: return "NVMe";
    case BusTypeSata: return "SATA";
    case BusTypeAta: return "ATA";
    case BusTypeUsb: return "USB";
    case BusTypeScsi: return "SCSI";
    case BusTypeSas: return "SAS";
    case BusTypeRAID: return "RAID";
    case BusTypeSd: return "SD";
    case BusTypeMmc: return "MMC";
    case BusTypeVirtual: case BusTypeFileBackedVirtual: return "virtual";
    case BusTypeiScsi: return "iSCSI";
    default: return {};
  }
}

// The NUL-terminated text at `offset` of a descriptor of `size` bytes; empty when the offset is
// 0 or outside it.
std::string descriptor_text(const std::string& descriptor, DWORD offset) {
  if (offset == 0 || offset >= descriptor.size()) return {};
  const auto end = descriptor.find('\0', offset);
  std::string text = descriptor.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

Handle open_without_access(const std::wstring& path) {
  return Handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

// The number of the physical drive that holds each drive letter's volume.
std::vector<std::pair<DWORD, std::string>> letters_by_drive() {
  std::vector<std::pair<DWORD, std::string>> letters;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const std::wstring root{letter, L':', L'\\'};
    const UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    const auto volume = open_without_access(std::wstring(L"\\\\.\\") + letter + L":");
    if (!volume.valid()) continue;
    alignas(VOLUME_DISK_EXTENTS) char buffer[sizeof(VOLUME_DISK_EXTENTS) + 8 * sizeof(DISK_EXTENT)] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(volume.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer,
                         &returned, nullptr)) {
      continue;
    }
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer);
    for (DWORD e = 0; e < extents->NumberOfDiskExtents && e < 9; ++e) {
      letters.emplace_back(extents->Extents[e].DiskNumber, std::string{static_cast<char>('A' + i), ':', '\\'});
    }
  }
  return letters;
}

std::optional<DriveFacts> read_drive(DWORD number) {
  const auto name = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
  const auto drive = open_without_access(name);
  if (!drive.valid()) return std::nullopt;
  DriveFacts facts;
  facts.name = windows::utf8(name);

  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::string descriptor(4096, '\0');
  DWORD returned = 0;
  if (DeviceIoControl(drive.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor.data(),
                      static_cast<DWORD>(descriptor.size()), &returned, nullptr) &&
      returned >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    descriptor.resize(returned);
    STORAGE_DEVICE_DESCRIPTOR header{};
    std::memcpy(&header, descriptor.data(), sizeof header);
    facts.vendor = descriptor_text(descriptor, header.VendorIdOffset);
    facts.model = descriptor_text(descriptor, header.ProductIdOffset);
    facts.firmware = descriptor_text(descriptor, header.ProductRevisionOffset);
    facts.serial = descriptor_text(descriptor, header.SerialNumberOffset);
    facts.bus = bus_name(header.BusType);
  }

  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  if (DeviceIoControl(drive.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty, sizeof penalty,
                      &returned, nullptr) &&
      returned >= sizeof penalty) {
    facts.rotational = penalty.IncursSeekPenalty != FALSE;
  }

  alignas(DISK_GEOMETRY_EX) char geometry[sizeof(DISK_GEOMETRY_EX) + 256] = {};
  if (DeviceIoControl(drive.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry, sizeof geometry, &returned,
                      nullptr) &&
      returned >= offsetof(DISK_GEOMETRY_EX, Data)) {
    const auto size = reinterpret_cast<const DISK_GEOMETRY_EX*>(geometry)->DiskSize.QuadPart;
    if (size > 0) facts.size_bytes = static_cast<std::uint64_t>(size);
  }
  return facts;
}

class WindowsHardwareSources final : public HardwareSources {
 public:
  explicit WindowsHardwareSources(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  FirmwareReading firmware() const override {
    std::vector<std::function<FirmwareReading()>> work;
    work.emplace_back([] { return read_firmware(); });
    auto results = call_all_within(std::move(work), deadline_);
    if (results.front()) return std::move(*results.front());
    FirmwareReading late;
    late.tables_error = "pas de r\u00e9ponse du syst\u00e8me dans le d\u00e9lai";
    return late;
  }

  std::vector<DriveFacts> drives() const override {
    // Drive numbers may have gaps (a removed disk); every number up to 32 is asked at once.
    constexpr DWORD most = 32;
    std::vector<std::function<std::optional<DriveFacts>()>> work;
    for (DWORD n = 0; n < most; ++n) work.emplace_back([n] { return read_drive(n); });
    std::vector<std::function<std::vector<std::pair<DWORD, std::string>>()>> letters_work;
    letters_work.emplace_back([] { return letters_by_drive(); });
    auto letters = call_all_within(std::move(letters_work), deadline_);
    auto results = call_all_within(std::move(work), deadline_);
    std::vector<DriveFacts> drives;
    for (DWORD n = 0; n < most; ++n) {
      if (!results[n] || !*results[n]) continue;
      auto facts = std::move(**results[n]);
      if (letters.front()) {
        for (const auto& [disk, letter] : *letters.front()) {
          if (disk == n) facts.volumes.push_back(letter);
        }
      }
      drives.push_back(std::move(facts));
    }
    return drives;
  }

  std::vector<HealthBytes> health(const std::vector<DriveFacts>& drives) const override {
    return read_disk_health(drives);
  }

 private:
  std::chrono::milliseconds deadline_;
};

}  // namespace

std::unique_ptr<HardwareSources> open_hardware_sources(const std::filesystem::path&, std::chrono::milliseconds deadline) {
  return std::make_unique<WindowsHardwareSources>(deadline);
}

}  // namespace zirtavo::platform
