#pragma once
// Checks documents the executable wrote against the published JSON schemas, with the draft
// 2020-12 validator of python3-jsonschema (tests/schemas/validate.py).

#include <string>
#include <vector>

namespace zirtavo::testing {

// Documents of any of the schemas, gathered by a test and checked by one run of the validator:
// one process for all of them rather than one for each.
class SchemaBatch {
 public:
  // One report, against schemas/report.schema.json.
  SchemaBatch& report(std::string document);
  // One event line per line, against schemas/event.schema.json.
  SchemaBatch& events(std::string lines);
  // One hardware identity document, against schemas/hardware.schema.json.
  SchemaBatch& hardware(std::string document);
  // The lines of a journal, against schemas/journal.schema.json.
  SchemaBatch& journal(std::string lines);
  // One self-test result, against schemas/selftest.schema.json.
  SchemaBatch& selftest(std::string document);
  // One full-memory test document, against schemas/memory-stress.schema.json.
  SchemaBatch& memory_stress(std::string document);
  // One document of the per-core cycle, against schemas/cores.schema.json.
  SchemaBatch& cores(std::string document);

  // The validator's problems with the documents gathered; empty when every one is valid.
  std::string problems() const;

 private:
  SchemaBatch& add(bool lines, const char* schema, std::string text);

  struct Entry {
    bool lines;  // each line is a document
    const char* schema;
    std::string text;
  };
  std::vector<Entry> entries_;
};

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
