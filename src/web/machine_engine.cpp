#include "web/dashboard.hpp"

#include <atomic>
#include <memory>

#include "driver/execute_faults.hpp"
#include "driver/hardware_inventory.hpp"
#include "platform/host_facts.hpp"
#include "platform/cpu_topology.hpp"

namespace zirtavo::web {

Engine machine_engine() {
  // One set of host facts for every detection of the dashboard's life, so that a volume whose
  // query never returned is not asked again by the next detection.
  std::shared_ptr<const platform::HostFacts> facts =
      platform::open_host_facts("/", platform::one_query_at_a_time(platform::volume_space));
  // Detections and runs open the sensor tree one after the other: one that does not answer
  // keeps one opening stuck, not one per detection.
  auto openings = std::make_shared<std::atomic<bool>>(false);
  Engine engine;
  engine.open_monitor = [openings] { return monitor(openings); };
  engine.execute = [](const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                      const std::atomic<bool>& cancel, std::size_t available_threads, const SampleObserver& observer,
                      const HardwareErrorObserver& errors_observer) {
    return execute_test_with_faults(test, snapshot, components, cancel, available_threads, observer, ExecuteFaults{},
                                    errors_observer);
  };
  engine.clock = unix_time;
  engine.lister = storage::list;
  engine.inventory = [facts](const platform::SystemSnapshot& snapshot, const platform::ComponentList* components) {
    return inventory(*facts, snapshot, components);
  };
  engine.selftest = [](const SelfTestOptions& options, platform::SystemSnapshot& snapshot,
                       const std::atomic<bool>& cancel, const SelfTestProgress& progress) {
    return run_selftest(options, snapshot, cancel, progress);
  };
  engine.hardware = [facts] { return hardware_inventory(*facts); };
  engine.topology = [] { return platform::read_cpu_topology(); };
  engine.cores = [](const cores::CycleRequest& request, const platform::CpuTopology& topology,
                    platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                    const std::atomic<bool>& cancel, cores::CycleListener* listener) {
    return cores::run_cycle(request, topology, snapshot, components, cancel, listener);
  };
  engine.memory_stress = memory_stress::execute;
  return engine;
}

}  // namespace zirtavo::web
