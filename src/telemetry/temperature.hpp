#pragma once
// The CPU temperature: the hottest sensor whose label names a processor sensor.

#include <optional>
#include <string_view>

#include "platform/system.hpp"

namespace zirtavo {

// True when a sensor labelled `label` belongs to the processor: its ASCII-lowered label
// contains one of the processor fragments and does not start with "pmu".
bool is_processor_sensor(std::string_view label);

// The highest finite reading among the processor sensors; nothing without a component list
// or without such a sensor.
std::optional<float> cpu_temperature(const platform::ComponentList* components);

}  // namespace zirtavo
