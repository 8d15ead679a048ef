/*
 * Gets a verdict on JSON texts by running an external Python validator through the shell. Each
 * public function picks a schema and a mode and hands its texts to problems(), which writes them
 * to a scratch directory, passes them all to one validator run and returns an empty string on
 * success, otherwise what the validator said.
 */
#include "schema_check.hpp"

#include <cstdlib>
#include <fstream>

#include "run_binary.hpp"

namespace zirtavo::testing {
namespace {

std::string problems(const char* mode, const char* schema, const std::vector<std::string>& texts) {
  ScratchDirectory dir;
  const auto answer = dir.path() / "answer";
  std::string files;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto document = dir.path() / ("document" + std::to_string(i));
    std::ofstream(document, std::ios::binary) << texts[i];
    files += " '" + document.string() + "'";
  }
  // `mode` stays unquoted so that an empty one adds no argument. Standard error joins the answer,
  // which keeps Python's own failures readable.
  const std::string command = std::string("python3 '") + ZIRTAVO_SOURCE_DIR + "/tests/schemas/validate.py' " + mode +
                              " '" + ZIRTAVO_SOURCE_DIR + "/schemas/" + schema + "'" + files + " > '" +
                              answer.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  if (status == 0) return "";
  const std::string said = read_file(answer);
  // An empty answer would read as "valid", so a silent failure gets its own text.
  return said.empty() ? "the validator failed with status " + std::to_string(status) : said;
}

}  // namespace

std::string report_schema_problems(const std::string& document) {
  return problems("", "report.schema.json", {document});
}

std::string event_schema_problems(const std::string& lines) {
  return problems("--lines", "event.schema.json", {lines});
}

std::string hardware_schema_problems(const std::vector<std::string>& documents) {
  return problems("", "hardware.schema.json", documents);
}

std::string journal_schema_problems(const std::string& lines) {
  return problems("--lines", "journal.schema.json", {lines});
}

std::string selftest_schema_problems(const std::string& document) {
  return problems("", "selftest.schema.json", {document});
}

}  // namespace zirtavo::testing
