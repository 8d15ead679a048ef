#pragma once
// What the tests need to know about the platform they run on: Windows. The build picks this
// folder or its Linux twin, so a test states its per-platform expectation as a value here
// rather than as conditional compilation.

#include <windows.h>

#include <bit>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/windows/text.hpp"

namespace zirtavo::testing::test_platform {

inline constexpr bool on_windows = true;

// The processors this process may run on.
inline std::size_t affinity() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process)));
}

// Where the tests make their scratch folders.
inline std::filesystem::path scratch_base() { return std::filesystem::temp_directory_path(); }

// The operating system's family name, which the inventory shows when the system gives no
// version text.
inline constexpr const char* os_family = "windows";

// The system's text for an error, as the platform layer reports it: the Windows error that
// the file functions give for each condition.
inline std::string error_text(std::errc error) {
  DWORD code = ERROR_GEN_FAILURE;
  switch (error) {
    case std::errc::no_such_file_or_directory: code = ERROR_FILE_NOT_FOUND; break;
    case std::errc::not_a_directory: code = ERROR_DIRECTORY; break;
    case std::errc::file_exists: code = ERROR_ALREADY_EXISTS; break;
    case std::errc::filename_too_long: code = ERROR_FILENAME_EXCED_RANGE; break;
    case std::errc::permission_denied: code = ERROR_ACCESS_DENIED; break;
    default: throw std::invalid_argument("no Windows error for this condition");
  }
  return platform::windows::system_text(code);
}

// The system's text when a folder on the way to a file is missing.
inline std::string missing_folder_text() { return platform::windows::system_text(ERROR_PATH_NOT_FOUND); }

// The calling thread's name as the system holds it (its description). The function is found
// at run time, as the program finds its twin that sets the name.
inline std::string current_thread_name() {
  using Query = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return {};
  const auto query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadDescription")));
  if (query == nullptr) return {};
  wchar_t* description = nullptr;
  if (FAILED(query(GetCurrentThread(), &description))) return {};
  std::string name = platform::windows::utf8(description);
  LocalFree(description);
  return name;
}

// A folder on a memory drive (R:, which scripts/windows-prefix.sh makes a RAM disk in the
// test prefix) and one kept on disk.
inline std::filesystem::path memory_folder() { return L"R:\\"; }
inline std::filesystem::path disk_folder() { return L"C:\\windows\\temp"; }

// `directory` in the extended-length form, which lets a name reach the file system's own
// length limit whatever the length of the folder's path.
inline std::filesystem::path long_path_form(const std::filesystem::path& directory) {
  return L"\\\\?\\" + std::filesystem::absolute(directory).make_preferred().native();
}

// Whether `folder` takes files without a name: never on Windows, where a temporary file keeps
// its name, marked for deletion.
inline bool unnamed_files_accepted(const std::filesystem::path&) { return false; }

// Makes a symbolic link as an unprivileged user may; false when the system cannot make one.
// Wine 8 answers success and makes nothing, so the link is looked for afterwards.
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  const DWORD flags = std::filesystem::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace zirtavo::testing::test_platform
