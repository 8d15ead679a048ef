#pragma once
// The JSON form of a row's facts (a failure's details, the parts of a combined test, who
// stopped the test, the temperatures seen), as the journal carries them, and its strict reader.

#include <cstdint>

#include "core/json_reader.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"
#include "report/run_record.hpp"

namespace zirtavo {

// The two forms of a failure's facts, with their keys in one order: `every_key` writes every
// key, `null` for what the verifier did not know (the journal's form, which the strict reader
// below takes back); `known_only` writes only the facts known, with the bits that differ between
// the expected and the read value worked out (the self-test's document, read by people).
enum class FactsForm : std::uint8_t { every_key, known_only };
json::Record to_json(const FailureFacts& facts, FactsForm form = FactsForm::every_key);
// Every key always written, `null` for an absent value; floats exactly.
json::Record to_json(const RowFacts& facts);

std::optional<StopCause> stop_cause_from_json_name(std::string_view name);

Result<FailureFacts> read_failure_facts(const json::Node& node);
Result<RowFacts> read_row_facts(const json::Node& node);

}  // namespace zirtavo
