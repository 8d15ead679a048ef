/*
 * Gathers the hardware errors of one run and turns them into JSON for the page. begin_run()
 * empties the tally, add() and add_sources() fill it as the parts of a run end, and to_json()
 * reads it. One mutex guards the whole state, as the filling and the reading happen on different
 * threads.
 */
#include "web/hardware_error_tally.hpp"

#include <algorithm>

#include "report/hardware_error_json.hpp"

namespace zirtavo::web {

void HardwareErrorTally::begin_run(RunKind kind) {
  const std::lock_guard lock(mutex_);
  run_ = kind;
  count_ = 0;
  gravest_.reset();
  events_.clear();
  sources_.clear();
}

void HardwareErrorTally::add(const hardware::HardwareEvent& event) {
  const std::lock_guard lock(mutex_);
  // Counted even when the list below is full: events with counts 3 and 2 add 5.
  count_ += event.count;
  if (!gravest_ || hardware::severity_rank(event.severity) > hardware::severity_rank(*gravest_)) {
    gravest_ = event.severity;
  }
  if (events_.size() < tally_event_limit) events_.push_back(event);
}

void HardwareErrorTally::add_sources(const std::vector<platform::ErrorSourceState>& sources) {
  const std::lock_guard lock(mutex_);
  for (const auto& source : sources) {
    auto known = std::find_if(sources_.begin(), sources_.end(),
                              [&](const platform::ErrorSourceState& each) { return each.name == source.name; });
    if (known == sources_.end()) {
      sources_.push_back(source);
    } else if (source.watched && !known->watched) {
      *known = source;
    }
  }
}

json::Record HardwareErrorTally::to_json() const {
  RunKind run = RunKind::tests;
  std::uint64_t count = 0;
  std::optional<hardware::ErrorSeverity> gravest;
  std::vector<hardware::HardwareEvent> events;
  std::vector<platform::ErrorSourceState> sources;
  {
    // Copied under the lock, so the JSON is built without holding up the test thread.
    const std::lock_guard lock(mutex_);
    run = run_;
    count = count_;
    gravest = gravest_;
    events = events_;
    sources = sources_;
  }
  json::Record out = json::Record::object();
  out["run"] = run == RunKind::cores ? "cores" : "tests";
  out["count"] = count;
  out["severity"] = gravest ? json::Record(std::string(hardware::severity_name(*gravest))) : json::Record(nullptr);
  json::Record listed = json::Record::array();
  for (const auto& event : events) listed.push_back(zirtavo::to_json(event));
  out["events"] = std::move(listed);
  json::Record watched = json::Record::array();
  for (const auto& source : sources) watched.push_back(zirtavo::to_json(source));
  out["sources"] = std::move(watched);
  return out;
}

}  // namespace zirtavo::web
