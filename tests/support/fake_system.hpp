#pragma once
// A system snapshot and a component list whose figures a test sets, to drive the monitor
// through situations a real machine will not produce on demand.

#include <cmath>
#include <functional>
#include <vector>

#include "platform/system.hpp"

namespace zirtavo::testing {

class FakeSnapshot : public platform::SystemSnapshot {
 public:
  FakeSnapshot() { processors_.push_back(platform::Processor{"Example CPU", 25.0f, 3000}); }

  void refresh_cpu_usage() override {}
  void refresh_cpu_frequency() override {}
  void refresh_memory() override {}
  float global_cpu_usage() const override { return 25.0f; }
  const std::vector<platform::Processor>& processors() const override { return processors_; }
  std::uint64_t total_memory_bytes() const override { return total_memory; }
  std::uint64_t available_memory_bytes() const override { return available_memory; }

  std::uint64_t total_memory = 8ull << 30;
  std::uint64_t available_memory = 4ull << 30;

 private:
  std::vector<platform::Processor> processors_;
};

// The reading of the processor sensor at each refresh comes from `script`, called with the
// number of the refresh (from 0); NaN removes the sensor from the list.
class ScriptedComponents : public platform::ComponentList {
 public:
  explicit ScriptedComponents(std::function<float(int)> script) : script_(std::move(script)) {}

  void refresh() override {
    const float reading = script_(refreshes_++);
    components_.clear();
    components_.push_back(platform::Component{"acpitz", 30.0f});
    if (!std::isnan(reading)) components_.push_back(platform::Component{"coretemp Package id 0", reading});
  }
  const std::vector<platform::Component>& components() const override { return components_; }

  int refreshes() const { return refreshes_; }

 private:
  std::function<float(int)> script_;
  int refreshes_ = 0;
  std::vector<platform::Component> components_;
};

}  // namespace zirtavo::testing
