/*
 * Checks which sensor labels count as processor sensors, and that the processor temperature is the
 * highest usable value among them. `is_processor_sensor` decides on the label text alone; the
 * expected results of `cpu_temperature` follow from applying that choice to a component list and
 * then taking the maximum. When no such sensor has a finite value, the result is empty, not zero.
 */
#include <gtest/gtest.h>

#include "telemetry/temperature.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo::testing {
namespace {

TEST(Temperature, LabelTestFindsProcessorSensors) {
  // "PMU tdie1" and "Pmu CPU" contain words that would otherwise match, so the leading `pmu` must
  // be tested as an exclusion, in either case. In the byte escapes, the letter after an escape
  // must not be a hexadecimal digit, or the compiler would read it as part of the escape.
  const std::pair<std::string, bool> cases[] = {
      {"CPU Package", true},
      {"Core Temp Tctl", true},
      {"k10temp Tdie", true},
      {"Package id 0", true},
      {"zenpower", true},
      {"coretemp Core 0", true},
      {"x86_pkg_temp", true},
      {"PACC MTR Temp Sensor0", true},
      {"eACC MTR Temp Sensor3", true},
      {"xpmu cpu", true},  // the excluded prefix counts only at the start
      {"GPU Hot Spot", false},
      {"Chipset", false},
      {"amdgpu edge", false},
      {"nvme Composite", false},
      {"acpitz temp1", false},
      {"PMU tdie1", false},
      {"Pmu CPU", false},
      {"pmu", false},
      {"", false},
      {"cp", false},
      {"\xC3\x89TAT CPU", true},         // non-ASCII letters stay as they are
      {"PACKAGE", true},
      {"PAQUET\xC3\x89", false},
      {"C\xC3\x9BPU", false},            // not "cpu" once the Û is left alone
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(is_processor_sensor(label), expected) << label;
}

TEST(Temperature, CpuTemperatureIsTheHottestProcessorSensor) {
  struct Case {
    std::string name;
    std::vector<platform::Component> components;
    std::optional<float> expected;
  };
  // "hottest first" catches code that keeps the last match, and "below zero" catches a maximum
  // that starts from 0: of -5 and -7.5 the answer is -5. In "single", the 80 degrees of the
  // graphics sensor must not win over 52.5.
  const Case cases[] = {
      {"two sensors", {{"coretemp Core 0", 45.0f}, {"coretemp Package id 0", 61.5f}}, 61.5f},
      {"hottest first", {{"k10temp Tctl", 68.25f}, {"k10temp Tdie", 48.25f}}, 68.25f},
      {"single", {{"amdgpu edge", 80.0f}, {"zenpower Tdie", 52.5f}, {"nvme Composite", 70.0f}}, 52.5f},
      {"no processor sensor", {{"amdgpu edge", 80.0f}, {"GPU Hot Spot", 90.0f}, {"PMU tdie1", 99.0f}}, std::nullopt},
      {"only one without value", {{"coretemp Package id 0", nan_reading}, {"acpitz temp1", 30.0f}}, std::nullopt},
      {"one of two without value", {{"coretemp Core 0", nan_reading}, {"coretemp Core 1", 47.0f}}, 47.0f},
      {"infinite left out", {{"CPU", infinite_reading}, {"CPU Package", 55.0f}}, 55.0f},
      {"below zero", {{"cpu_thermal", -5.0f}, {"cpu_thermal", -7.5f}}, -5.0f},
      {"empty list", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeComponents components(c.components);
    EXPECT_EQ(cpu_temperature(&components), c.expected) << c.name;
  }
  // No component source at all gives the same empty result as an empty list.
  EXPECT_EQ(cpu_temperature(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zirtavo::testing
