#pragma once
// The program's name and version, as the command line, the reports and the dashboard show them.

namespace zirtavo {

inline constexpr const char* program_name = "zirtavo-check";
inline constexpr const char* program_version = "0.6.2";

}  // namespace zirtavo
