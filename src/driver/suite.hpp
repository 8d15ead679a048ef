#pragma once
// Where the lists of tests come from: a test profile written by the user (`suite`) and the
// fixed automatic check plan (`check`).

#include <filesystem>
#include <string_view>
#include <vector>

#include "report/host.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zirtavo {

inline constexpr std::uint64_t profile_size_limit = 1048576;

// Reads the test profile at `path`: one JSON array of 1 to 256 tests, at most 1 MiB.
Result<std::vector<Test>> read_profile(const std::filesystem::path& path);

// Parses the text of a test profile.
Result<std::vector<Test>> parse_profile(std::string_view text);

// cpu, memory and storage for 5 s each (storage: 32 MiB in the temporary directory), then
// vram (32 MiB) when the host lists a display adapter.
std::vector<Test> check_plan(const Host& host);

}  // namespace zirtavo
