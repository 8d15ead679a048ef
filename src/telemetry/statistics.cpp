#include <cmath>

#include "telemetry/telemetry.hpp"

namespace zirtavo::telemetry {

void summarize(StatisticsMap& statistics, const std::vector<Reading>& readings) {
  for (const auto& reading : readings) {
    auto [entry, inserted] = statistics.try_emplace(reading.id);
    Statistics& s = entry->second;
    if (inserted) {
      // The texts of the first reading of an id stay, whatever later readings carry.
      s = Statistics{reading.id, reading.group, reading.name, reading.unit,
                     reading.value, reading.value, reading.value, reading.value, 0};
    }
    s.count += 1;
    s.value = reading.value;
    // fmin and fmax return the other operand when one is NaN, so a NaN value leaves both.
    s.minimum = std::fmin(s.minimum, reading.value);
    s.maximum = std::fmax(s.maximum, reading.value);
    s.average += (reading.value - s.average) / static_cast<double>(s.count);
  }
}

json::Map to_json(const StatisticsMap& statistics) {
  json::Map out = json::Map::array();
  for (const auto& [id, s] : statistics) {
    json::Map entry = json::Map::object();
    entry["average"] = s.average;
    entry["group"] = std::string(s.group);
    entry["id"] = s.id;
    entry["maximum"] = s.maximum;
    entry["minimum"] = s.minimum;
    entry["name"] = s.name;
    entry["unit"] = std::string(s.unit);
    entry["value"] = s.value;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zirtavo::telemetry
