/*
 * Filters the host's display device names by searching those already kept, so the first of several
 * equal names sets its place in the list.
 */
#include "graphics/adapters.hpp"

#include <algorithm>

namespace zirtavo::graphics {

std::vector<std::string> adapters(const platform::HostFacts& facts) {
  std::vector<std::string> names;
  for (auto& name : facts.display_devices()) {
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> adapters() { return adapters(*platform::open_host_facts()); }

}  // namespace zirtavo::graphics
