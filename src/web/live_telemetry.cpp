/*
 * Keeps the live state of a run and renders it as the JSON status text. Each sample is serialized
 * once on arrival and folded into the statistics, so a poll only joins stored texts. begin_test
 * has to precede the samples of its test, because it clears both. status() copies what it needs
 * under one lock and formats after releasing it. The finished record is shared const data that
 * readers can hold without the lock.
 */
#include "web/live_telemetry.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace zirtavo::web {

namespace {

json::Map optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// Null means no report yet, while a report without rows gives an empty array.
json::Map results_of(const Report* report) {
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

// Unlike results_of, a report without rows gives null here too.
json::Map first_result_of(const Report* report) {
  if (report == nullptr || report->results.empty()) return nullptr;
  const ResultRow& row = report->results.front();
  json::Map result = json::Map::object();
  result["kind"] = std::string(json_name(row.configuration.kind));
  result["status"] = std::string(json_name(row.status));
  result["detail"] = optional_text(row.detail);
  result["elapsed_ms"] = row.elapsed_ms;
  result["verified_work"] = row.verified_work;
  // JSON has no infinity or NaN, so a rate that is not finite becomes null.
  result["work_per_second"] =
      std::isfinite(row.work_per_second) ? json::Map(row.work_per_second) : json::Map(nullptr);
  result["work_unit"] = std::string(row.work_unit);
  return result;
}

}  // namespace

Telemetry::Telemetry(std::uint64_t test_count, bool check) : test_count_(test_count), check_(check) {}

// Leaves the record and the error alone: only the per-test state starts over.
void Telemetry::begin_test(std::uint64_t index, const Test& test) {
  const std::lock_guard lock(mutex_);
  seconds_ = test.seconds;
  current_ = test.kind;
  test_index_ = index;
  samples_.clear();
  statistics_.clear();
}

void Telemetry::observe(const Sample& sample) {
  // Written out before the lock is taken, so the lock is held only to store it.
  std::string text = json::dump(json::sorted(to_json(sample, json::Width32::widened)), json::Layout::compact);
  const std::lock_guard lock(mutex_);
  // Dropping before adding keeps the bound exact: at 120 stored samples one goes, then the new one
  // brings the count back to 120. The statistics are not reduced, so they still cover the dropped
  // sample.
  if (samples_.size() >= history_limit) samples_.pop_front();
  telemetry::summarize(statistics_, sample.measurements);
  samples_.push_back(std::move(text));
}

void Telemetry::finish(RunRecord record) {
  auto stored = std::make_shared<const RunRecord>(std::move(record));
  const std::lock_guard lock(mutex_);
  record_ = std::move(stored);
}

// Does not touch the record or the history, so the status can carry an error beside them.
void Telemetry::fail(Message message) {
  const std::lock_guard lock(mutex_);
  error_ = std::move(message);
}

std::string Telemetry::status(const EngineFlags& flags) const {
  // The object's keys are fixed, so it is written in their byte order directly; the history is
  // copied as text under the lock, together with the statistics of the same instant.
  std::string samples = "[";
  telemetry::StatisticsMap statistics;
  std::shared_ptr<const Report> report;
  std::optional<Message> error;
  std::uint64_t seconds = 0, test_index = 0, test_count = 0;
  bool check = false;
  std::optional<Kind> current;
  {
    const std::lock_guard lock(mutex_);
    std::size_t length = 0;
    // One extra byte per text covers its comma or the closing bracket. Texts of 10 and 20 bytes
    // give a length of 32 and a reserve of 33, exactly the size of the finished array.
    for (const std::string& text : samples_) length += text.size() + 1;
    samples.reserve(length + 1);
    for (const std::string& text : samples_) {
      // A size above 1 means that a sample already follows the opening bracket, so a comma is due.
      if (samples.size() > 1) samples += ',';
      samples += text;
    }
    statistics = statistics_;
    // Points at the report inside the record but shares ownership of the whole record, so nothing
    // is copied and the report outlives a later finish().
    if (record_) report = std::shared_ptr<const Report>(record_, &record_->report);
    error = error_;
    seconds = seconds_;
    test_index = test_index_;
    test_count = test_count_;
    check = check_;
    current = current_;
  }
  samples += ']';

  const auto boolean = [](bool value) { return value ? "true" : "false"; };
  std::string out;
  out.reserve(samples.size() + 1024);
  out += "{\"check\":";
  out += boolean(check);
  out += ",\"current\":";
  if (current) {
    json::append_string(out, json_name(*current));
  } else {
    out += "null";
  }
  out += ",\"error\":";
  if (error) {
    json::append_string(out, *error);
  } else {
    out += "null";
  }
  out += ",\"result\":";
  out += json::dump(first_result_of(report.get()), json::Layout::compact);
  // A new key must be inserted at its sorted place: "result" comes before "results" because a
  // prefix sorts first.
  out += ",\"results\":";
  out += json::dump(results_of(report.get()), json::Layout::compact);
  out += ",\"running\":";
  // The flags come from the caller, not from under the lock, so they may be of a slightly
  // different moment than the samples.
  out += boolean(flags.running);
  out += ",\"samples\":";
  out += samples;
  out += ",\"seconds\":";
  out += std::to_string(seconds);
  out += ",\"statistics\":";
  out += json::dump(telemetry::to_json(statistics), json::Layout::compact);
  out += ",\"stopping\":";
  out += boolean(flags.stopping);
  out += ",\"storage_running\":";
  out += boolean(flags.storage_running);
  out += ",\"test_count\":";
  out += std::to_string(test_count);
  out += ",\"test_index\":";
  out += std::to_string(test_index);
  out += '}';
  return out;
}

std::shared_ptr<const Report> Telemetry::report() const {
  const std::lock_guard lock(mutex_);
  if (!record_) return nullptr;
  return std::shared_ptr<const Report>(record_, &record_->report);
}

std::shared_ptr<const RunRecord> Telemetry::record() const {
  const std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace zirtavo::web
