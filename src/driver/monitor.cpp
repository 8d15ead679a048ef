/*
 * Opens the sources of a machine's readings and turns their current state into samples. The
 * monitor overloads end in the one that takes a root, which opens the snapshot and the component
 * list. Each call of sample then refreshes both in place before reading them, so successive
 * samples share and change the same two objects.
 */
#include "driver/monitor.hpp"

#include "telemetry/temperature.hpp"
#include "telemetry/telemetry.hpp"

namespace zirtavo {

Result<Monitor> monitor(const std::filesystem::path& root, const platform::SensorOpenings& openings) {
  auto snapshot = platform::open_system_snapshot(root);
  if (!snapshot) return fail(snapshot.error());
  Monitor opened;
  opened.snapshot = std::move(*snapshot);
  // A sensor tree that does not answer in time leaves the samples without temperature.
  opened.components = platform::open_component_list_within(root, platform::sensor_deadline, openings);
  // The component list is not refreshed here; that is left to sample.
  opened.snapshot->refresh_memory();
  opened.snapshot->refresh_cpu_usage();
  opened.snapshot->refresh_cpu_frequency();
  return opened;
}

Result<Monitor> monitor() { return monitor("/"); }

Result<Monitor> monitor(const platform::SensorOpenings& openings) { return monitor("/", openings); }

Sample sample(platform::SystemSnapshot& snapshot, platform::ComponentList* components,
              std::chrono::steady_clock::time_point start, const WorkControl& control) {
  return sample(snapshot, components, start, [] { return std::chrono::steady_clock::now(); }, control);
}

Sample sample(platform::SystemSnapshot& snapshot, platform::ComponentList* components,
              std::chrono::steady_clock::time_point start,
              const std::function<std::chrono::steady_clock::time_point()>& clock, const WorkControl& control) {
  snapshot.refresh_cpu_usage();
  snapshot.refresh_cpu_frequency();
  snapshot.refresh_memory();
  // The list may be null, and the same pointer goes on to cpu_temperature and telemetry::collect,
  // which therefore have to accept null.
  if (components != nullptr) components->refresh();

  Sample out;
  // The clock is read after the refreshes so that their duration counts: if they begin 1000 ms
  // after the start and take 40 ms, the sample is stamped 1040.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock() - start);
  // A clock reading before the start gives 0; without this test, -5 ms would wrap to
  // 18446744073709551611.
  out.elapsed_ms = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
  out.cpu_percent = snapshot.global_cpu_usage();
  out.available_memory_bytes = snapshot.available_memory_bytes();
  out.cpu_temperature_c = cpu_temperature(components);
  // Relaxed order is enough because only the value of the counter is used, not other memory
  // written before it.
  out.verified_work = control.verified.load(std::memory_order_relaxed);
  out.measurements = telemetry::collect(snapshot, components);
  return out;
}

}  // namespace zirtavo
