#pragma once
// The state of one dashboard run that the page reads while the run goes on: the last samples
// of the current test and their running statistics, where the run stands, the finished report
// and an engine failure. The run thread writes it and the serving thread reads it; every field
// sits behind one mutex, taken only for short bounded steps.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_text.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "report/report.hpp"
#include "report/run_record.hpp"
#include "telemetry/telemetry.hpp"

namespace zirtavo::web {

// The history of a test holds at most this many samples, oldest dropped first.
inline constexpr std::size_t history_limit = 120;

// What the engine itself knows of a run, beside the shared state.
struct EngineFlags {
  bool running = false;          // a run thread exists
  bool stopping = false;         // its cancel flag is set
  bool storage_running = false;  // a folder scan is running
};

class Telemetry {
 public:
  // A fresh state for a run of `test_count` tests: no report, no history, no error, no test yet.
  Telemetry(std::uint64_t test_count, bool check);

  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Test `index` (from 1) of the run begins: the history and statistics start over.
  void begin_test(std::uint64_t index, const Test& test);

  // One sample of the running test: the oldest sample goes when the history is full, the
  // readings are folded into the statistics, and a copy of the sample is kept.
  void observe(const Sample& sample);

  // The run ended with `record`, whose report replaces any earlier one.
  void finish(RunRecord record);

  // The run ended on an engine failure: `message` is what the page shows.
  void fail(Message message);

  // The whole status object as compact JSON text, every object's keys in ascending byte order:
  // this state's fields with the engine's own three flags.
  std::string status(const EngineFlags& flags) const;

  // The finished report, or nothing before the run has ended with one.
  std::shared_ptr<const Report> report() const;
  // The same report with the facts beside it.
  std::shared_ptr<const RunRecord> record() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const RunRecord> record_;
  // The history, each sample already in its JSON form: written once when it arrives rather than
  // at every poll of the page.
  std::deque<std::string> samples_;
  std::optional<Message> error_;
  std::uint64_t seconds_ = 0;
  std::uint64_t test_index_ = 0;
  std::uint64_t test_count_ = 0;
  telemetry::StatisticsMap statistics_;
  bool check_ = false;
  std::optional<Kind> current_;
};

}  // namespace zirtavo::web
