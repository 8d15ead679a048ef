/*
 * Gathers the progress of a run and turns it into the JSON the dashboard shows. `begin_test`
 * resets the per-test data, `observe` adds samples to it, and `finish` or `fail` stores the
 * outcome. `status` and `report` read the same fields, and one mutex guards writers and readers
 * alike. The finished report is shared as an immutable object, so readers copy a pointer instead
 * of the rows.
 */
#include "web/telemetry.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace zirtavo::web {

namespace {

json::Map optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

json::Map results_of(const Report* report) {
  // Null means that no report is stored yet; a report without rows gives an empty array instead.
  if (report == nullptr) return nullptr;
  json::Map results = json::Map::array();
  for (const ResultRow& row : report->results) {
    json::Map entry = json::Map::object();
    entry["kind"] = std::string(json_name(row.configuration.kind));
    entry["status"] = std::string(json_name(row.status));
    entry["detail"] = optional_text(row.detail);
    results.push_back(std::move(entry));
  }
  return results;
}

json::Map first_result_of(const Report* report) {
  // Here a missing report and a report without rows both give null, since there is no first row to
  // show.
  if (report == nullptr || report->results.empty()) return nullptr;
  const ResultRow& row = report->results.front();
  json::Map result = json::Map::object();
  result["kind"] = std::string(json_name(row.configuration.kind));
  result["status"] = std::string(json_name(row.status));
  result["detail"] = optional_text(row.detail);
  result["elapsed_ms"] = row.elapsed_ms;
  result["verified_work"] = row.verified_work;
  // JSON has no notation for NaN or infinity, so a rate that is not finite is written as null.
  result["work_per_second"] =
      std::isfinite(row.work_per_second) ? json::Map(row.work_per_second) : json::Map(nullptr);
  result["work_unit"] = std::string(row.work_unit);
  return result;
}

}  // namespace

Telemetry::Telemetry(std::uint64_t test_count, bool check) : test_count_(test_count), check_(check) {}

void Telemetry::begin_test(std::uint64_t index, const Test& test) {
  const std::lock_guard lock(mutex_);
  seconds_ = test.seconds;
  current_ = test.kind;
  test_index_ = index;
  // Samples and statistics belong to one test and are cleared together; a stored report or error
  // is left alone.
  samples_.clear();
  statistics_.clear();
}

void Telemetry::observe(const Sample& sample) {
  const std::lock_guard lock(mutex_);
  // The oldest sample makes room for the new one. Dropping it does not touch `statistics_`, which
  // is cleared only when a test begins.
  if (samples_.size() >= history_limit) samples_.pop_front();
  telemetry::summarize(statistics_, sample.measurements);
  samples_.push_back(sample);
}

void Telemetry::finish(Report report) {
  // The shared object is allocated before the lock is taken, which keeps the locked part down to a
  // pointer move.
  auto stored = std::make_shared<const Report>(std::move(report));
  const std::lock_guard lock(mutex_);
  report_ = std::move(stored);
}

void Telemetry::fail(Message message) {
  const std::lock_guard lock(mutex_);
  error_ = std::move(message);
}

json::Map Telemetry::status() const {
  // The state is copied under the lock and written out after it, so the run's observer never
  // waits for the JSON to be built; samples and statistics come from the same instant.
  std::vector<Sample> samples;
  telemetry::StatisticsMap statistics;
  std::shared_ptr<const Report> report;
  std::optional<Message> error;
  std::uint64_t seconds = 0, test_index = 0, test_count = 0;
  bool check = false;
  std::optional<Kind> current;
  {
    const std::lock_guard lock(mutex_);
    samples.assign(samples_.begin(), samples_.end());
    statistics = statistics_;
    report = report_;
    error = error_;
    seconds = seconds_;
    test_index = test_index_;
    test_count = test_count_;
    check = check_;
    current = current_;
  }

  json::Map out = json::Map::object();
  out["seconds"] = seconds;
  out["current"] = current ? json::Map(std::string(json_name(*current))) : json::Map(nullptr);
  out["test_index"] = test_index;
  out["test_count"] = test_count;
  out["check"] = check;
  out["results"] = results_of(report.get());
  json::Map history = json::Map::array();
  for (const Sample& sample : samples) history.push_back(json::sorted(to_json(sample, json::Width32::widened)));
  out["samples"] = std::move(history);
  out["statistics"] = telemetry::to_json(statistics);
  out["error"] = optional_text(error);
  // The raw pointer stays valid because the local `report` shares ownership, even if `finish`
  // replaces the stored one meanwhile.
  out["result"] = first_result_of(report.get());
  return out;
}

std::shared_ptr<const Report> Telemetry::report() const {
  const std::lock_guard lock(mutex_);
  return report_;
}

}  // namespace zirtavo::web
