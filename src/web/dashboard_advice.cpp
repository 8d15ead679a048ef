// What the page's failure panel shows under the outcome of the last finished run: for each test
// that failed or could not conclude, the facts of its failure and what to do next, in the
// printable report's own words.

#include "report/html/html_report.hpp"
#include "web/dashboard.hpp"

namespace zirtavo::web {

namespace {

constexpr std::string_view no_report = "Aucun rapport disponible.";

bool needs_advice(Status status) {
  return status == Status::failed || status == Status::temperature_limit || status == Status::insufficient_work;
}

}  // namespace

json::Record advice_json(const RunRecord& record) {
  json::Record tests = json::Record::array();
  const std::vector<ResultRow>& rows = record.report.results;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (!needs_advice(rows[index].status)) continue;
    json::Record entry = json::Record::object();
    entry["index"] = static_cast<std::uint64_t>(index);
    entry["kind"] = json_name(rows[index].configuration.kind);
    entry["detail"] = rows[index].detail ? json::Record(french_message(*rows[index].detail)) : json::Record(nullptr);
    json::Record facts = json::Record::array();
    if (index < record.facts.size() && record.facts[index].failure) {
      for (const auto& [term, value] : failure_fact_rows(*record.facts[index].failure)) {
        facts.push_back(json::Record{{"term", term}, {"value", value}});
      }
    }
    entry["facts"] = std::move(facts);
    entry["advice"] = test_advice(record, index);
    tests.push_back(std::move(entry));
  }
  return json::Record{{"tests", std::move(tests)}};
}

Reply Dashboard::advice() const {
  const std::shared_ptr<const RunRecord> record = telemetry_->record();
  if (!record) return error(404, no_report);
  return json_reply(advice_json(*record));
}

}  // namespace zirtavo::web
