/*
 * Gathers documents in memory and checks them all with one run of a Python validator. Adding a
 * document only stores an entry; problems() then writes one file per entry and a manifest into a
 * scratch directory, runs the script through the shell and returns what it printed.
 */
#include "schema_check.hpp"

#include <cstdlib>
#include <fstream>

#include "run_binary.hpp"

namespace zirtavo::testing {

SchemaBatch& SchemaBatch::add(bool lines, const char* schema, std::string text) {
  // The schema name is kept as a bare pointer, so it must outlive the batch; the callers here pass
  // string literals.
  entries_.push_back({lines, schema, std::move(text)});
  return *this;
}

SchemaBatch& SchemaBatch::report(std::string document) { return add(false, "report.schema.json", std::move(document)); }
SchemaBatch& SchemaBatch::events(std::string lines) { return add(true, "event.schema.json", std::move(lines)); }
SchemaBatch& SchemaBatch::hardware(std::string document) {
  return add(false, "hardware.schema.json", std::move(document));
}
SchemaBatch& SchemaBatch::journal(std::string lines) { return add(true, "journal.schema.json", std::move(lines)); }
SchemaBatch& SchemaBatch::selftest(std::string document) {
  return add(false, "selftest.schema.json", std::move(document));
}

SchemaBatch& SchemaBatch::memory_stress(std::string document) {
  return add(false, "memory-stress.schema.json", std::move(document));
}
SchemaBatch& SchemaBatch::cores(std::string document) { return add(false, "cores.schema.json", std::move(document)); }

std::string SchemaBatch::problems() const {
  ScratchDirectory dir;
  const auto answer = dir.path() / "answer";
  const auto manifest = dir.path() / "manifest";
  {
    // The block around this stream closes it before the command runs, so the validator reads a
    // complete manifest.
    std::ofstream list(manifest, std::ios::binary);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto document = dir.path() / ("document" + std::to_string(i));
      std::ofstream(document, std::ios::binary) << entries_[i].text;
      // A journal added first gives the line: lines, tab, the path of journal.schema.json, tab,
      // the path of document0.
      list << (entries_[i].lines ? "lines" : "document") << '\t' << ZIRTAVO_SOURCE_DIR << "/schemas/"
           << entries_[i].schema << '\t' << document.string() << '\n';
    }
  }
  std::string command = "python3 '";
  command += ZIRTAVO_SOURCE_DIR;
  command += "/tests/schemas/validate.py' --batch '";
  command += manifest.string();
  command += "' > '";
  command += answer.string();
  // Standard error joins the answer, so a failure of Python itself is returned as a problem too.
  command += "' 2>&1";
  const int status = std::system(command.c_str());
  if (status == 0) return "";
  const std::string said = file_text(answer);
  // An empty result means valid, so a silent failure needs a text of its own. The status is the
  // raw value of std::system: on Linux an exit code of 1 shows as 256.
  return said.empty() ? "the validator failed with status " + std::to_string(status) : said;
}

std::string report_schema_problems(const std::string& document) { return SchemaBatch().report(document).problems(); }

std::string event_schema_problems(const std::string& lines) { return SchemaBatch().events(lines).problems(); }

std::string hardware_schema_problems(const std::vector<std::string>& documents) {
  SchemaBatch batch;
  for (const std::string& document : documents) batch.hardware(document);
  return batch.problems();
}

std::string journal_schema_problems(const std::string& lines) { return SchemaBatch().journal(lines).problems(); }

std::string selftest_schema_problems(const std::string& document) {
  return SchemaBatch().selftest(document).problems();
}

}  // namespace zirtavo::testing
