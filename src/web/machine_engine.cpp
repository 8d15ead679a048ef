#include "web/dashboard.hpp"

namespace zirtavo::web {

Engine machine_engine() {
  return Engine{
      [] { return monitor(); },
      execute_test,
      unix_time,
      storage::list,
      [](const platform::SystemSnapshot& snapshot, const platform::ComponentList* components) {
        return inventory(snapshot, components);
      },
      [](const SelfTestOptions& options, platform::SystemSnapshot& snapshot, const std::atomic<bool>& cancel,
         const SelfTestProgress& progress) { return run_selftest(options, snapshot, cancel, progress); },
  };
}

}  // namespace zirtavo::web
