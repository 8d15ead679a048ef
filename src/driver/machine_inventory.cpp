// The inventory of this machine, apart from the rest of the host module so that what only
// formats or compares a host does not bring in the readers of the machine.

#include "driver/machine_inventory.hpp"

namespace zirtavo {

Host inventory(const platform::SystemSnapshot& snapshot, const platform::ComponentList* components) {
  return inventory(*platform::open_host_facts(), snapshot, components);
}

}  // namespace zirtavo
