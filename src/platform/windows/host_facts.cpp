// Host facts on Windows: the version from RtlGetVersion (which, unlike GetVersionEx, does not
// depend on the program's manifest) with the product name from the registry, the DNS host
// name, the native processor architecture, physical cores from
// GetLogicalProcessorInformationEx, fixed volumes with their file systems and sizes, the
// process's affinity, and display devices from EnumDisplayDevicesW.

#include <windows.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "core/detached_call.hpp"
#include "platform/host_facts.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {

using windows::last_error_text;

namespace {

// RtlGetVersion lives in ntdll.dll and is looked up at run time.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

std::optional<std::wstring> registry_text(const wchar_t* key, const wchar_t* value) {
  wchar_t buffer[256];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

std::string architecture_name(WORD architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "arm";
    default:
      return std::string(build_architecture());
  }
}

// The text of a wide path as the system gave it.
std::string text_of(const std::wstring& wide_text) { return windows::utf8(wide_text); }

class WindowsHostFacts final : public HostFacts {
 public:
  WindowsHostFacts(SpaceQuery space, std::chrono::milliseconds deadline) : space_(std::move(space)), deadline_(deadline) {}

  Result<std::string> os_version() const override {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get_version = ntdll == nullptr ? nullptr
                                              : reinterpret_cast<RtlGetVersionFunction>(
                                                    reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version == nullptr) return fail("RtlGetVersion is not available");
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (get_version(&version) != 0) return fail("RtlGetVersion failed");
    const std::string number = std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) +
                               "." + std::to_string(version.dwBuildNumber);
    constexpr const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const auto product = registry_text(key, L"ProductName");
    if (!product || product->empty()) return "Windows " + number;
    std::string text = text_of(*product);
    if (const auto display = registry_text(key, L"DisplayVersion"); display && !display->empty()) {
      text += ' ';
      text += text_of(*display);
    }
    return text + " (" + number + ")";
  }

  Result<std::string> host_name() const override {
    DWORD length = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &length);
    if (length == 0) return fail(last_error_text());
    std::wstring name(length, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &length)) return fail(last_error_text());
    name.resize(length);
    return text_of(name);
  }

  std::string machine_architecture() const override {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return architecture_name(info.wProcessorArchitecture);
  }

  Result<std::uint64_t> physical_cores() const override {
    DWORD length = 0;
    GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return fail(last_error_text());
    std::vector<std::byte> buffer(length);
    auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (!GetLogicalProcessorInformationEx(RelationProcessorCore, first, &length)) return fail(last_error_text());
    // Records are of varying size; each RelationProcessorCore record is one physical core.
    std::uint64_t cores = 0;
    for (DWORD offset = 0; offset < length;) {
      const auto* record = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
      if (record->Size == 0) break;
      if (record->Relationship == RelationProcessorCore) ++cores;
      offset += record->Size;
    }
    if (cores == 0) return fail("the system reported no processor core");
    return cores;
  }

  // The fixed drives by letter, each with its file system and size. Every drive is queried at
  // once on a thread of its own, within the deadline: a drive whose queries do not answer in
  // time is left out like one whose query fails, and its thread is abandoned.
  Result<std::vector<Disk>> disks() const override {
    auto list = volumes();
    if (!list) return fail(list.error());
    return std::move(list->disks);
  }

  // The same, with the drives that did not answer in time (or whose earlier query has not
  // returned) named.
  Result<VolumeList> volumes() const override {
    std::wstring roots(512, L'\0');
    const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
    if (length == 0) return fail(last_error_text());
    if (length > roots.size()) return fail(windows::system_text(ERROR_INSUFFICIENT_BUFFER));
    roots.resize(length);
    std::vector<std::string> names;
    std::vector<std::function<Result<Disk>()>> queries;
    for (std::size_t start = 0; start < roots.size();) {
      const std::size_t end = roots.find(L'\0', start);
      std::wstring root = roots.substr(start, end - start);
      start = end == std::wstring::npos ? roots.size() : end + 1;
      if (root.empty() || GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
      names.push_back(text_of(root));
      queries.push_back([root = std::move(root), space = space_]() -> Result<Disk> {
        wchar_t file_system[MAX_PATH + 1] = {};
        if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1)) {
          return fail(last_error_text());
        }
        const auto figures = space(std::filesystem::path(root));
        if (!figures) return fail(figures.error());
        return Disk{text_of(root), text_of(file_system), figures->total_bytes, figures->free_bytes};
      });
    }
    VolumeList list;
    auto answers = call_all_within(std::move(queries), deadline_);
    for (std::size_t k = 0; k < answers.size(); ++k) {
      if (answers[k] && *answers[k]) {
        list.disks.push_back(std::move(**answers[k]));
      } else if (!answers[k] || is_not_answering(answers[k]->error())) {
        list.unanswered.push_back(names[k]);
      }
    }
    return list;
  }

  Result<std::size_t> available_parallelism() const override {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return fail(last_error_text());
    // A process that spans processor groups reports a mask of 0; it may use every processor.
    if (process_mask == 0) return static_cast<std::size_t>(std::max<DWORD>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process_mask)));
  }

  std::vector<std::string> display_devices() const override {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
      DISPLAY_DEVICEW device{};
      device.cb = sizeof device;
      if (!EnumDisplayDevicesW(nullptr, index, &device, 0)) break;
      names.push_back(text_of(device.DeviceString));
    }
    return names;
  }

 private:
  SpaceQuery space_;
  std::chrono::milliseconds deadline_;
};

}  // namespace

Result<Space> volume_space(const std::filesystem::path& path) {
  // The volume that holds the path, then its size and its total free bytes.
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1)) return fail(last_error_text());
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(volume, &available, &total, &free)) return fail(last_error_text());
  return Space{static_cast<std::uint64_t>(total.QuadPart), static_cast<std::uint64_t>(free.QuadPart)};
}

// Windows keeps no system files to read: the facts are always this machine's.
std::unique_ptr<HostFacts> open_host_facts(const std::filesystem::path&, SpaceQuery space,
                                           std::chrono::milliseconds deadline) {
  return std::make_unique<WindowsHostFacts>(std::move(space), deadline);
}

}  // namespace zirtavo::platform
