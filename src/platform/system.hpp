#pragma once
// The system-information provider: processor and memory figures refreshed on demand, and the
// list of temperature components. Callers see only these interfaces; each operating system
// has its own implementation behind the two factories.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zirtavo::platform {

struct Processor {
  std::string brand;
  float usage_percent = 0;
  std::uint64_t frequency_mhz = 0;  // 0 when the system gives no frequency
};

struct Component {
  std::string label;
  float celsius;  // NaN when the component has no current value
};

// Processor load, frequencies and memory as of the last refresh of each. Nothing is measured
// unless asked: every figure keeps its value until its own refresh.
class SystemSnapshot {
 public:
  virtual ~SystemSnapshot() = default;
  virtual void refresh_cpu_usage() = 0;
  virtual void refresh_cpu_frequency() = 0;
  virtual void refresh_memory() = 0;
  virtual float global_cpu_usage() const = 0;
  virtual const std::vector<Processor>& processors() const = 0;
  virtual std::uint64_t total_memory_bytes() const = 0;
  virtual std::uint64_t available_memory_bytes() const = 0;
};

class ComponentList {
 public:
  virtual ~ComponentList() = default;
  // Takes fresh readings of the components present now: ones that appeared or were
  // relabelled since the last refresh are included, ones no longer present are dropped.
  virtual void refresh() = 0;
  virtual const std::vector<Component>& components() const = 0;
};

// The snapshot of the machine whose system files live under `root` ("/" for this machine).
// Usage figures are deltas between two refreshes, so they read 0 until the second one.
Result<std::unique_ptr<SystemSnapshot>> open_system_snapshot(const std::filesystem::path& root = "/");

// The temperature components under `root`, with fresh readings.
Result<std::unique_ptr<ComponentList>> open_component_list(const std::filesystem::path& root = "/");

}  // namespace zirtavo::platform
