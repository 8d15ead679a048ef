#pragma once
// The machine as the test driver watches it: the system snapshot and the optional list of
// temperature components, opened once per process, and one sample of them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/records.hpp"
#include "core/result.hpp"
#include "platform/system.hpp"
#include "core/work_control.hpp"

namespace zirtavo {

struct Monitor {
  std::unique_ptr<platform::SystemSnapshot> snapshot;
  std::unique_ptr<platform::ComponentList> components;  // null when the provider cannot list them
};

// Opens the snapshot and the component list of the machine whose system files live under
// `root`, and refreshes memory, processor load and frequency once. Fails only when the
// snapshot cannot be opened; a component list that cannot be built, or not within the sensor
// deadline, is simply absent.
Result<Monitor> monitor(const std::filesystem::path& root, const platform::SensorOpenings& openings = nullptr);

// The same for this machine.
Result<Monitor> monitor();

// The same for this machine, the component list opened through `openings` (see
// platform::open_component_list_within): monitors opened one after the other leave at most one
// thread stuck on a sensor tree that does not answer.
Result<Monitor> monitor(const platform::SensorOpenings& openings);

// Refreshes processor load, processor frequency, memory and the component list, in this
// order, and reads one sample of them.
Sample sample(platform::SystemSnapshot& snapshot, platform::ComponentList* components,
              std::chrono::steady_clock::time_point start, const WorkControl& control);

// The same, with the instant of the sample read from `clock` after the refreshes.
Sample sample(platform::SystemSnapshot& snapshot, platform::ComponentList* components,
              std::chrono::steady_clock::time_point start,
              const std::function<std::chrono::steady_clock::time_point()>& clock, const WorkControl& control);

}  // namespace zirtavo
