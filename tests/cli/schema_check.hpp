#pragma once
// Checks documents the executable wrote against the published JSON schemas, with the draft
// 2020-12 validator of python3-jsonschema (tests/schemas/validate.py).

#include <string>
#include <vector>

namespace zirtavo::testing {

// The validator's problems with `document` (one report) against schemas/report.schema.json;
// empty when it is valid.
std::string report_schema_problems(const std::string& document);

// The same for `lines`, one event line per line, against schemas/event.schema.json.
std::string event_schema_problems(const std::string& lines);

// The same for hardware identity documents against schemas/hardware.schema.json, all checked
// by one run of the validator.
std::string hardware_schema_problems(const std::vector<std::string>& documents);
// The same for `lines`, the lines of a journal, against schemas/journal.schema.json.
std::string journal_schema_problems(const std::string& lines);
// The same for `document` (one self-test result) against schemas/selftest.schema.json.
std::string selftest_schema_problems(const std::string& document);

}  // namespace zirtavo::testing
