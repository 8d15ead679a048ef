#pragma once
// The system-information provider: processor and memory figures refreshed on demand, and the
// list of temperature components. Callers see only these interfaces; each operating system
// has its own implementation behind the two factories.

#include <atomic>
#include <chrono>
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

// How long opening the temperature components, or one refresh of them, may take.
inline constexpr std::chrono::milliseconds sensor_deadline{750};

// The temperature components under `root` read with a deadline: a sensor tree can block a read
// for ever (a driver waiting for its device, a tree mounted over a file system that no longer
// answers). Opening and every refresh run on a thread of their own; one that has not ended
// within `deadline` leaves the list empty (no temperature, as when no sensor is present) and is
// abandoned, and while it still runs no other read starts, so a stuck tree costs one thread.
// Null when the list cannot be opened, or when opening has not ended in time.
//
// `openings`, when given, is shared by the lists opened one after the other on the same tree
// (each detection of the dashboard opens one): while an earlier opening through it has not
// returned, the next gives null at once instead of leaving one more thread stuck on the tree.
using SensorOpenings = std::shared_ptr<std::atomic<bool>>;
std::unique_ptr<ComponentList> open_component_list_within(const std::filesystem::path& root,
                                                          std::chrono::milliseconds deadline = sensor_deadline,
                                                          const SensorOpenings& openings = nullptr);

}  // namespace zirtavo::platform
