// The journal reader (and the saved-report reader beside it): any bytes, fed in two pieces,
// give a run whose rows follow its planned tests, or one message naming its line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.hpp"
#include "core/json_reader.hpp"
#include "report/hardware_reader.hpp"
#include "report/html/html_report.hpp"
#include "journal/journal_reader.hpp"
#include "report/report.hpp"

namespace {

void check_record(const zirtavo::RunRecord& record) {
  using zirtavo::fuzz::require;
  require(record.facts.size() == record.report.results.size());
  require(record.report.results.size() <= record.planned.size());
  for (std::size_t i = 0; i < record.report.results.size(); ++i) {
    require(record.report.results[i].configuration == record.planned[i]);
  }
  if (record.abrupt && record.abrupt->test_index) {
    require(*record.abrupt->test_index + 1 == record.report.results.size());
  }
  require(record.abrupt.has_value() != record.ended_at_unix_ms.has_value());
  // Every writer takes what the reader made.
  require(!zirtavo::json::dump(zirtavo::to_json(record.report), zirtavo::json::Layout::indented).empty());
  require(!zirtavo::csv_text(record.report.results).empty());
  require(!zirtavo::html_report(record).empty());
  // The hardware identity the header carried is read back whole from what it writes.
  if (record.hardware) {
    const auto text = zirtavo::json::dump(zirtavo::hardware::to_json(*record.hardware), zirtavo::json::Layout::compact);
    const auto parsed = zirtavo::json::parse(text);
    require(parsed.has_value());
    const auto again = zirtavo::read_hardware(*parsed);
    require(again.has_value() && *again == *record.hardware);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zirtavo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Small limits, so that the fuzzer reaches them.
  const JournalLimits limits{2048, 16};
  JournalReader reader(limits);
  const std::size_t split = size == 0 ? 0 : data[0] % size;
  auto added = reader.add(text.substr(0, split));
  if (added) added = reader.add(text.substr(split));
  if (!added) {
    fuzz::require(added.error().find(" at line ") != std::string::npos);
    fuzz::require(json::one_line(added.error()).find('\n') == std::string::npos);
  } else {
    auto record = reader.finish();
    if (record) {
      check_record(*record);
    } else {
      fuzz::require(record.error() == journal_without_header);
    }
  }
  if (!looks_like_journal(text.substr(0, text.find('\n')))) {
    auto report = read_report_text(text);
    if (report) {
      fuzz::require(report->planned.size() == report->report.results.size());
    } else {
      fuzz::check_reader_message(report.error());
    }
  }
  return 0;
}
