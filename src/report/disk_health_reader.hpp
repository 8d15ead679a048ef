#pragma once
// Reading a disk's health record back from the hardware record's JSON form, as strictly as the
// rest of it: unknown, repeated, missing and mistyped keys are refused with their position, and
// so is a record that contradicts itself (a verdict text that is not its verdict's, warning
// names that are not the warning byte's, an attribute said to fail that does not).

#include "core/json_reader.hpp"
#include "core/result.hpp"
#include "hardware/smart_health.hpp"

namespace zirtavo {

Result<hardware::DiskHealth> read_disk_health_record(const json::Node& node);

}  // namespace zirtavo
