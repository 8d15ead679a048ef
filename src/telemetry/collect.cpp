/*
 * Turns one system snapshot, and the component list when there is one, into a flat list of
 * readings. The order is fixed: processor load and temperature, memory, each logical core, mean
 * clock, then the components. A value that is missing or not finite yields no reading instead of a
 * placeholder. Nothing is kept between calls.
 */
#include <cmath>

#include "telemetry/temperature.hpp"
#include "telemetry/telemetry.hpp"

namespace zirtavo::telemetry {

namespace {

Reading reading(std::string id, std::string_view group, std::string name, std::string_view unit, double value) {
  return Reading{std::move(id), group, std::move(name), unit, value};
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string_view component_group(std::string_view label) {
  std::string lowered(label);
  // Lowers ASCII letters only; other bytes of the label stay as they are.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Tested before memory, so a label such as "GPU Memory" lands in "gpu".
  if (contains(lowered, "gpu")) return "gpu";
  if (contains(lowered, "dimm") || contains(lowered, "dram") || contains(lowered, "memory")) return "memory";
  return "temperature";
}

std::vector<Reading> collect(const platform::SystemSnapshot& snapshot, const platform::ComponentList* components) {
  std::vector<Reading> readings;

  const float load = snapshot.global_cpu_usage();
  if (std::isfinite(load)) readings.push_back(reading("cpu.load", "cpu", "Charge globale", "%", load));

  if (const auto celsius = cpu_temperature(components); celsius && std::isfinite(*celsius)) {
    readings.push_back(reading("cpu.temperature", "cpu", "Température CPU", "°C", *celsius));
  }

  const std::uint64_t total = snapshot.total_memory_bytes();
  // A zero total would divide by zero below, so both memory readings are left out.
  if (total != 0) {
    const std::uint64_t available = snapshot.available_memory_bytes();
    // The subtraction is unsigned and would wrap if available exceeded total. With 16 GiB total
    // and 12 GiB available, used is 4 GiB: 25 % and 4096 Mio.
    const std::uint64_t used = available > total ? 0 : total - available;
    const double percent = 100.0 * static_cast<double>(used) / static_cast<double>(total);
    if (std::isfinite(percent)) readings.push_back(reading("memory.load", "memory", "Mémoire utilisée", "%", percent));
    readings.push_back(
        reading("memory.used", "memory", "RAM utilisée", "Mio", static_cast<double>(used) / 1048576.0));
  }

  double frequency_sum = 0;
  std::uint64_t frequency_count = 0;
  const auto& processors = snapshot.processors();
  for (std::size_t n = 0; n < processors.size(); ++n) {
    const auto& processor = processors[n];
    if (std::isfinite(processor.usage_percent)) {
      // The number is the position in the processor list, so a skipped core leaves a gap and the
      // others keep their ids.
      const std::string number = std::to_string(n);
      readings.push_back(
          reading("cpu.core." + number, "cpu", "Cœur logique " + number, "%", processor.usage_percent));
    }
    // A frequency of zero stays out of the mean: 3000, 0 and 4000 give 3500.
    if (processor.frequency_mhz != 0) {
      frequency_sum += static_cast<double>(processor.frequency_mhz);
      ++frequency_count;
    }
  }
  if (frequency_count != 0) {
    readings.push_back(reading("cpu.clock", "cpu", "Fréquence moyenne", "MHz",
                               frequency_sum / static_cast<double>(frequency_count)));
  }

  if (components != nullptr) {
    for (const auto& component : components->components()) {
      if (!std::isfinite(component.celsius)) continue;
      readings.push_back(reading("temperature." + component.label, component_group(component.label),
                                 component.label, "°C", component.celsius));
    }
  }
  return readings;
}

}  // namespace zirtavo::telemetry
