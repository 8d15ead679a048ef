#include "platform/boot_identity.hpp"

#include <windows.h>

#include <cstdint>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

// NtQuerySystemInformation lives in ntdll.dll and is looked up at run time; its class 3 gives
// the time of day, the boot time among it.
using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
constexpr ULONG system_time_of_day_information = 3;

struct TimeOfDay {
  LARGE_INTEGER boot_time;
  LARGE_INTEGER current_time;
  LARGE_INTEGER time_zone_bias;
  ULONG time_zone_id;
  ULONG reserved;
  ULONGLONG boot_time_bias;
  ULONGLONG sleep_time_bias;
};

std::optional<std::string> machine_guid() {
  wchar_t buffer[128];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string text = windows::utf8(buffer);
  if (text.empty()) return std::nullopt;
  return text;
}

// The boot time in whole seconds since 1601, as the kernel keeps it: it stays the same for the
// whole boot (it moves only with a change of the system clock).
std::optional<std::string> boot_time() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (query == nullptr) return std::nullopt;
  TimeOfDay time{};
  ULONG length = 0;
  if (query(system_time_of_day_information, &time, sizeof time, &length) < 0 || time.boot_time.QuadPart <= 0) {
    return std::nullopt;
  }
  return "booted-" + std::to_string(static_cast<std::uint64_t>(time.boot_time.QuadPart) / 10000000u);
}

}  // namespace

std::optional<BootIdentity> boot_identity(const std::filesystem::path&) {
  auto machine = machine_guid();
  auto boot = boot_time();
  if (!machine || !boot) return std::nullopt;
  return BootIdentity{std::move(*machine), std::move(*boot)};
}

}  // namespace zirtavo::platform
