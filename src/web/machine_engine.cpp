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
      std::nullopt,
  };
}

}  // namespace zirtavo::web
