#pragma once
// The errors the hardware reported itself during the dashboard's current run (its tests, its
// check, or the per-core cycle), told as each sample sees them, and the sources watched or not.
// The run thread adds and the serving thread reads; everything sits behind one mutex, taken only
// for short bounded steps.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/json_text.hpp"
#include "hardware/error_records.hpp"
#include "platform/hardware_errors.hpp"

namespace zirtavo::web {

// At most this many events are kept for the page; the count goes on beyond it.
inline constexpr std::size_t tally_event_limit = 200;

class HardwareErrorTally {
 public:
  enum class RunKind { tests, cores };
  // A new run starts (the dashboard's tests or check, or the per-core cycle): nothing seen yet,
  // no source known.
  void begin_run(RunKind kind);
  void add(const hardware::HardwareEvent& event);
  // The sources a test watched or not; a source watched by any test of the run stays watched.
  void add_sources(const std::vector<platform::ErrorSourceState>& sources);

  // GET /api/hardware-errors: {"run": "tests" or "cores", "count" (the errors the events stand
  // for: a counter's rise of 3 counts 3), "severity" (the gravest, null without any),
  // "events": [event records], "sources": [{"name", "watched", "reason"}]}.
  json::Record to_json() const;

 private:
  mutable std::mutex mutex_;
  RunKind run_ = RunKind::tests;
  std::uint64_t count_ = 0;
  std::optional<hardware::ErrorSeverity> gravest_;
  std::vector<hardware::HardwareEvent> events_;
  std::vector<platform::ErrorSourceState> sources_;
};

}  // namespace zirtavo::web
