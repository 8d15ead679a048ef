// Disk health records on Windows. NVMe drives answer the storage protocol query for their
// health log page through a handle opened without read or write access (no administrator
// rights needed on current versions); ATA drives answer SMART commands only through a handle
// opened for reading and writing, which needs administrator rights: without them the system's
// own failure prediction is all there is.

#include "platform/disk_health.hpp"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "core/detached_call.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

using windows::Handle;

// Turns drives into HealthBytes that hold either raw protocol pages or the reason they are
// missing. read_disk_health queues one read_one task per drive under a common deadline, and
// read_one chooses the NVMe, ATA or prediction path from the bus name. The protocol readers open
// their own handle, send the queries and copy fixed-size answers out without interpreting them.
// Failed device calls travel as text in the result, and the ATA path falls back to predicted_only,
// which can add a prediction beside that text.
HealthBytes unavailable(std::string why) {
  HealthBytes bytes;
  bytes.unavailable = std::move(why);
  return bytes;
}

// Puts a saved code back as the thread's last error so that the same helper can word it. nvme_log
// hands its code out through a parameter because calls made in between may change the last error.
std::string error_text(DWORD error) {
  SetLastError(error);
  return windows::last_error_text();
}

// The health log page through the device's (or, where the device refuses, the adapter's)
// protocol-specific property.
std::optional<std::string> nvme_log(HANDLE drive, STORAGE_PROPERTY_ID property, DWORD& error) {
  constexpr std::size_t page_size = 512;
  const std::size_t header = offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters);
  // One buffer carries the request in and the answer out: 8 bytes of header, 40 of protocol data
  // and the 512-byte page, 560 in all.
  std::vector<std::byte> buffer(header + sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) + page_size);
  auto* query = reinterpret_cast<STORAGE_PROPERTY_QUERY*>(buffer.data());
  query->PropertyId = property;
  query->QueryType = PropertyStandardQuery;
  auto* request = reinterpret_cast<STORAGE_PROTOCOL_SPECIFIC_DATA*>(query->AdditionalParameters);
  request->ProtocolType = ProtocolTypeNvme;
  request->DataType = NVMeDataTypeLogPage;
  request->ProtocolDataRequestValue = 0x02;  // SMART / Health Information
  request->ProtocolDataRequestSubValue = 0;
  request->ProtocolDataOffset = sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA);
  request->ProtocolDataLength = page_size;
  DWORD returned = 0;
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, buffer.data(), static_cast<DWORD>(buffer.size()),
                       buffer.data(), static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
    error = GetLastError();
    return std::nullopt;
  }
  const auto* descriptor = reinterpret_cast<const STORAGE_PROTOCOL_DATA_DESCRIPTOR*>(buffer.data());
  const std::size_t base = offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData);
  if (returned < base + sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA)) {
    error = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  const auto& answer = descriptor->ProtocolSpecificData;
  const std::size_t offset = base + std::size_t{answer.ProtocolDataOffset};
  // The offset is compared before the subtraction because both are unsigned and a larger offset
  // would wrap round. With a full answer base is 8 and the returned offset 40, so 560 - 48 leaves
  // exactly the 512 bytes needed.
  if (answer.ProtocolDataLength < page_size || offset > returned || returned - offset < page_size) {
    error = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()) + offset, page_size);
}

HealthBytes read_nvme(const std::wstring& path) {
  const Handle drive(
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!drive.valid()) return unavailable("disque inaccessible (" + windows::last_error_text() + ")");
  DWORD error = 0;
  auto page = nvme_log(drive.get(), StorageDeviceProtocolSpecificProperty, error);
  // This attempt overwrites the error, so the messages below word the adapter's refusal, not the
  // device's.
  if (!page) page = nvme_log(drive.get(), StorageAdapterProtocolSpecificProperty, error);
  if (!page) {
    if (error == ERROR_ACCESS_DENIED) return unavailable(std::string(health_needs_rights));
    return unavailable("journal de sant\u00e9 NVMe non fourni par le syst\u00e8me (" + error_text(error) + ")");
  }
  HealthBytes bytes;
  bytes.protocol = "nvme";
  bytes.nvme_log = std::move(*page);
  return bytes;
}

// One SMART (or IDENTIFY) command that reads a sector.
std::optional<std::string> smart_sector(HANDLE drive, BYTE command, BYTE feature) {
  SENDCMDINPARAMS in{};
  in.cBufferSize = 512;
  in.irDriveRegs.bFeaturesReg = feature;
  in.irDriveRegs.bSectorCountReg = 1;
  in.irDriveRegs.bSectorNumberReg = 1;
  // A drive accepts SMART commands only with this signature in the cylinder registers; IDENTIFY
  // leaves them at the zero set by the initialiser.
  if (command == SMART_CMD) {
    in.irDriveRegs.bCylLowReg = SMART_CYL_LOW;
    in.irDriveRegs.bCylHighReg = SMART_CYL_HI;
  }
  in.irDriveRegs.bDriveHeadReg = 0xA0;
  in.irDriveRegs.bCommandReg = command;
  // SENDCMDOUTPARAMS already declares one byte of its data array, hence the minus one before the
  // sector's 512 bytes. The input size below drops its own one-byte array in the same way.
  std::vector<std::byte> out(sizeof(SENDCMDOUTPARAMS) - 1 + 512);
  DWORD returned = 0;
  if (!DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, &in, sizeof in - 1, out.data(), static_cast<DWORD>(out.size()),
                       &returned, nullptr) ||
      returned < out.size()) {
    return std::nullopt;
  }
  const auto* answer = reinterpret_cast<const SENDCMDOUTPARAMS*>(out.data());
  return std::string(reinterpret_cast<const char*>(answer->bBuffer), 512);
}

// Asks the drive for its own verdict, which comes back in the cylinder registers instead of a data
// sector. The output is therefore sized for an IDEREGS, and the two register values are handed on
// without being judged here.
std::optional<AtaRegisters> smart_status(HANDLE drive) {
  SENDCMDINPARAMS in{};
  in.irDriveRegs.bFeaturesReg = RETURN_SMART_STATUS;
  in.irDriveRegs.bCylLowReg = SMART_CYL_LOW;
  in.irDriveRegs.bCylHighReg = SMART_CYL_HI;
  in.irDriveRegs.bDriveHeadReg = 0xA0;
  in.irDriveRegs.bCommandReg = SMART_CMD;
  std::vector<std::byte> out(sizeof(SENDCMDOUTPARAMS) - 1 + sizeof(IDEREGS));
  DWORD returned = 0;
  if (!DeviceIoControl(drive, SMART_SEND_DRIVE_COMMAND, &in, sizeof in - 1, out.data(), static_cast<DWORD>(out.size()),
                       &returned, nullptr) ||
      returned < out.size()) {
    return std::nullopt;
  }
  IDEREGS registers{};
  std::memcpy(&registers, reinterpret_cast<const SENDCMDOUTPARAMS*>(out.data())->bBuffer, sizeof registers);
  return AtaRegisters{registers.bCylLowReg, registers.bCylHighReg};
}

// Keeps the given reason whatever happens, and sets predicted_failure only when the system
// answers. The handle asks for no access rights, so it can open where read_ata was denied, and it
// shares reading and writing because read_ata may still hold its own handle during the call.
HealthBytes predicted_only(const std::wstring& path, std::string why) {
  auto bytes = unavailable(std::move(why));
  const Handle drive(
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!drive.valid()) return bytes;
  STORAGE_PREDICT_FAILURE prediction{};
  DWORD returned = 0;
  if (DeviceIoControl(drive.get(), IOCTL_STORAGE_PREDICT_FAILURE, nullptr, 0, &prediction, sizeof prediction, &returned,
                      nullptr) &&
      returned >= sizeof prediction.PredictFailure) {
    bytes.predicted_failure = prediction.PredictFailure != 0;
  }
  return bytes;
}

HealthBytes read_ata(const std::wstring& path) {
  const Handle drive(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  if (!drive.valid()) {
    if (GetLastError() == ERROR_ACCESS_DENIED) return predicted_only(path, std::string(health_needs_rights));
    return predicted_only(path, "disque inaccessible (" + windows::last_error_text() + ")");
  }
  // The attribute sector decides: without it no further SMART command is tried. Once it is in, the
  // rest is optional; a missing identify sector passes silently, while missing thresholds or
  // status leave a note.
  auto data = smart_sector(drive.get(), SMART_CMD, READ_ATTRIBUTES);
  if (!data) {
    return predicted_only(path,
                          "le disque ne r\u00e9pond pas aux commandes SMART ATA (" + windows::last_error_text() + ")");
  }
  HealthBytes bytes;
  bytes.protocol = "ata";
  bytes.ata_data = std::move(*data);
  if (auto identify = smart_sector(drive.get(), ID_CMD, 0)) bytes.ata_identify = std::move(*identify);
  if (auto thresholds = smart_sector(drive.get(), SMART_CMD, READ_THRESHOLDS)) {
    bytes.ata_thresholds = std::move(*thresholds);
  } else {
    bytes.notes.push_back("seuils SMART illisibles (" + windows::last_error_text() + ")");
  }
  bytes.ata_status = smart_status(drive.get());
  if (!bytes.ata_status) bytes.notes.push_back("autodiagnostic SMART illisible (" + windows::last_error_text() + ")");
  return bytes;
}

HealthBytes read_one(const DriveFacts& drive) {
  const auto path = windows::wide(drive.name);
  // Virtual disks and RAID volumes are answered without opening the drive. Bus names are matched
  // with exact case, so "sata" would fall through to the last line and get the prediction alone.
  if (drive.bus == "virtual") return unavailable(std::string(health_virtual_disk));
  if (drive.bus == "RAID") return unavailable(std::string(health_raid));
  if (drive.bus == "NVMe") return read_nvme(path);
  // SATA disks behind a SCSI miniport driver answer the same SMART commands.
  if (drive.bus == "SATA" || drive.bus == "ATA" || drive.bus == "USB" || drive.bus == "SCSI") return read_ata(path);
  if (drive.bus == "SD" || drive.bus == "MMC")
    return unavailable("carte m\u00e9moire ou puce eMMC sans donn\u00e9es SMART");
  if (drive.bus.empty()) return predicted_only(path, "type de disque inconnu du syst\u00e8me");
  return predicted_only(path, "type de disque sans donn\u00e9es SMART connues (" + drive.bus + ")");
}

}  // namespace

std::vector<HealthBytes> read_disk_health(const std::vector<DriveFacts>& drives, const std::filesystem::path&,
                                          std::chrono::milliseconds deadline) {
  std::vector<std::function<HealthBytes()>> work;
  // Each task owns a copy of its drive, so it does not depend on the caller's list if a slow drive
  // keeps it running past the deadline.
  for (const auto& drive : drives) work.emplace_back([drive] { return read_one(drive); });
  auto results = call_all_within(std::move(work), deadline);
  std::vector<HealthBytes> out;
  // An empty result becomes an entry with the late reason, so one slow drive does not cost the
  // others their answers.
  for (auto& result : results) out.push_back(result ? std::move(*result) : unavailable(std::string(health_late)));
  return out;
}

}  // namespace zirtavo::platform
