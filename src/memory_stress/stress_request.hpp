#pragma once
// The dashboard's request for the full-memory test, read strictly: exactly the
// keys "seconds" and "percent", each within the command's ranges; every
// available thread runs.

#include <string_view>

#include "core/result.hpp"
#include "memory_stress/stress_run.hpp"

namespace zirtavo::memory_stress {

Result<Request> parse_dashboard_request(std::string_view text);

}  // namespace zirtavo::memory_stress
