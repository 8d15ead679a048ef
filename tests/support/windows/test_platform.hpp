#pragma once
// What the tests need to know about the platform they run on: Windows. The build picks this
// folder or its Linux twin, so a test states its per-platform expectation as a value here
// rather than as conditional compilation.

#include <windows.h>

#include <bit>
#include <cstddef>
#include <filesystem>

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

}  // namespace zirtavo::testing::test_platform
