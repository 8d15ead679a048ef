#pragma once
// The JSON form of a row's facts (a failure's details, the parts of a combined test, who
// stopped the test, the temperatures seen), as the journal carries them, and its strict reader.

#include "core/json_reader.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"
#include "driver/run_record.hpp"

namespace zirtavo {

// Every key always written, `null` for an absent value; floats exactly.
json::Record to_json(const FailureFacts& facts);
json::Record to_json(const RowFacts& facts);

std::optional<StopCause> stop_cause_from_json_name(std::string_view name);

Result<FailureFacts> read_failure_facts(const json::Node& node);
Result<RowFacts> read_row_facts(const json::Node& node);

}  // namespace zirtavo
