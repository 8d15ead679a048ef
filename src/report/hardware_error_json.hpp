#pragma once
// The JSON form of the hardware's own error reports that a test saw (schemas/hardware-error.schema.json):
// one record per event and one per source watched or not, written beside a row's facts and read
// back strictly from the journal.

#include "core/json_reader.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"
#include "hardware/error_records.hpp"
#include "platform/hardware_errors.hpp"

namespace zirtavo {

json::Record to_json(const hardware::HardwareEvent& event);
json::Record to_json(const platform::ErrorSourceState& source);

Result<hardware::HardwareEvent> read_hardware_event(const json::Node& node);
Result<platform::ErrorSourceState> read_error_source(const json::Node& node);

}  // namespace zirtavo
