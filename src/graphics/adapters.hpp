#pragma once
// The names of the machine's display adapters, as the host inventory shows them.

#include <string>
#include <vector>

#include "platform/host_facts.hpp"

namespace zirtavo::graphics {

// The display devices that `facts` reports, in enumeration order, without empty names and
// without a name already listed (exact comparison). Never fails; possibly empty.
std::vector<std::string> adapters(const platform::HostFacts& facts);

// The same list for this machine.
std::vector<std::string> adapters();

}  // namespace zirtavo::graphics
