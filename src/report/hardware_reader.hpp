#pragma once
// Reading the hardware record's JSON form back (as the journal's header carries it): strict
// like the other readers of our documents, so unknown, repeated, missing and mistyped keys are
// refused with the position of the fault, and bounded, so that no list holds more items than
// a machine could have.

#include <cstddef>

#include "core/json_reader.hpp"
#include "core/result.hpp"
#include "hardware/hardware.hpp"

namespace zirtavo {

// The most items each list of the record may hold (processors, memory modules, disks, the
// volumes of a disk, adapters, gaps, problems, unanswered volumes).
inline constexpr std::size_t hardware_list_limit = 4096;

Result<hardware::Hardware> read_hardware(const json::Node& node);

}  // namespace zirtavo
