#pragma once
// The inventory of this machine: the host record filled from this machine's own facts.

#include "platform/system.hpp"
#include "report/host.hpp"

namespace zirtavo {

Host inventory(const platform::SystemSnapshot& snapshot, const platform::ComponentList* components);

}  // namespace zirtavo
