#pragma once
// The telemetry feed: the named readings of one sample (processor load, memory, CPU
// temperature, clock and every temperature component) and the running statistics that the
// dashboard keeps over them.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"
#include "core/records.hpp"
#include "platform/system.hpp"

namespace zirtavo::telemetry {

// The readings of the snapshot and component list as last refreshed, in the feed's order.
std::vector<Reading> collect(const platform::SystemSnapshot& snapshot, const platform::ComponentList* components);

// The group of a temperature component's reading, from its label: "gpu", "memory" or
// "temperature".
std::string_view component_group(std::string_view label);

struct Statistics {
  std::string id;
  std::string_view group;  // one of the program's fixed texts, like Reading::group
  std::string name;
  std::string_view unit;   // one of the program's fixed texts, like Reading::unit
  double value = 0;
  double minimum = 0;
  double maximum = 0;
  double average = 0;
  std::uint64_t count = 0;  // values folded in; not part of the JSON form
};

// Keyed by reading id, in byte order of the ids.
using StatisticsMap = std::map<std::string, Statistics>;

// Folds one sample's readings into the map, in list order.
void summarize(StatisticsMap& statistics, const std::vector<Reading>& readings);

// The statistics as an array in map order, each object with its keys in ascending byte order
// (average, group, id, maximum, minimum, name, unit, value).
json::Map to_json(const StatisticsMap& statistics);

}  // namespace zirtavo::telemetry
