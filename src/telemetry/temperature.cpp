#include "telemetry/temperature.hpp"

#include <cmath>
#include <string>


namespace zirtavo {

namespace {

// Tried in this order; every one is at least 3 bytes long, like the excluded prefix.
constexpr std::string_view processor_fragments[] = {
    "cpu", "coretemp", "k10temp", "tctl", "tdie", "package", "x86_pkg", "zenpower", "pacc mtr temp", "eacc mtr temp",
};

// Only A to Z are lowered: the labels are matched byte by byte.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_processor_sensor(std::string_view label) {
  const std::string lowered = ascii_lowered(label);
  // Power-management sensors ("PMU tdie1") carry processor-like names but are not the
  // processor's own temperature.
  if (lowered.size() >= 3 && lowered.compare(0, 3, "pmu") == 0) return false;
  for (const auto fragment : processor_fragments) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::optional<float> cpu_temperature(const platform::ComponentList* components) {
  if (components == nullptr) return std::nullopt;
  std::optional<float> hottest;
  for (const auto& component : components->components()) {
    if (!std::isfinite(component.celsius) || !is_processor_sensor(component.label)) continue;
    hottest = hottest ? std::fmax(*hottest, component.celsius) : component.celsius;
  }
  return hottest;
}

}  // namespace zirtavo
