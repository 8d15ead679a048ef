#pragma once
// What the tests need to know about the platform they run on: Linux. The build picks this
// folder or its Windows twin, so a test states its per-platform expectation as a value here
// rather than as conditional compilation.

#include <sched.h>

#include <cstddef>
#include <filesystem>

namespace zirtavo::testing::test_platform {

inline constexpr bool on_windows = false;

// The processors this process may run on: what the host reports as available threads when
// no CPU quota limits it.
inline std::size_t affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

// Where the tests make their scratch folders.
inline std::filesystem::path scratch_base() { return "/tmp"; }

}  // namespace zirtavo::testing::test_platform
