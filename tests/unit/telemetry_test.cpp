/*
 * Checks the path from a faked system snapshot and an optional list of temperature sensors to
 * published statistics. `collect` turns both into an ordered list of readings, `summarize` folds
 * such lists into a map keyed by reading id, and `to_json` writes that map out. The map is the
 * state that carries over from one sample to the next, so the summary tests call `summarize`
 * repeatedly on one map. A figure that is missing leaves its reading out instead of appearing as
 * zero.
 */
#include <gtest/gtest.h>

#include "driver/monitor.hpp"
#include "support/system_fakes.hpp"
#include "telemetry/telemetry.hpp"

namespace zirtavo::testing {
namespace {

// Keeps order and duplicates, so a comparison of ids also checks the order of the readings and how
// often an id occurs.
std::vector<std::string> ids(const std::vector<Reading>& readings) {
  std::vector<std::string> out;
  for (const auto& reading : readings) out.push_back(reading.id);
  return out;
}

// Returns the first match, or null when no reading has the id. The pointer leads into `readings`,
// so the caller must keep that vector alive and unchanged while using it.
const Reading* find(const std::vector<Reading>& readings, const std::string& id) {
  for (const auto& reading : readings) {
    if (reading.id == id) return &reading;
  }
  return nullptr;
}

TEST(Collect, ReadingsOfAFullSampleInOrder) {
  FakeSnapshot snapshot;
  snapshot.global = 37.5f;
  // 16 GiB in total less 12 GiB available leaves 4 GiB in use: 4 × 1024 = 4096 Mio, and 4 / 16 =
  // 25 %.
  snapshot.total = 16ull << 30;
  snapshot.available = 12ull << 30;
  snapshot.list = {{"Ryzen", 50.0f, 3600}, {"Ryzen", 25.0f, 0}, {"Ryzen", 12.5f, 2200}};
  // The sensor without a value yields no reading at all. The first one appears twice in the
  // result: once as the processor temperature and once under its own label.
  FakeComponents components({{"k10temp Tctl", 68.25f}, {"amdgpu edge", 41.0f}, {"nvme Composite", nan_reading}});
  // The comparison is exact, which works because these figures are binary fractions that a float
  // holds without rounding.
  const std::vector<Reading> expected = {
      {"cpu.load", "cpu", "Charge globale", "%", 37.5},
      {"cpu.temperature", "cpu", "Température CPU", "°C", 68.25},
      {"memory.load", "memory", "Mémoire utilisée", "%", 25.0},
      {"memory.used", "memory", "RAM utilisée", "Mio", 4096.0},
      {"cpu.core.0", "cpu", "Cœur logique 0", "%", 50.0},
      {"cpu.core.1", "cpu", "Cœur logique 1", "%", 25.0},
      {"cpu.core.2", "cpu", "Cœur logique 2", "%", 12.5},
      {"cpu.clock", "cpu", "Fréquence moyenne", "MHz", 2900.0},  // (3600 + 2200) / 2, the 0 left out
      {"temperature.k10temp Tctl", "temperature", "k10temp Tctl", "°C", 68.25},
      {"temperature.amdgpu edge", "gpu", "amdgpu edge", "°C", 41.0},
  };
  EXPECT_EQ(telemetry::collect(snapshot, &components), expected);
}

TEST(Collect, ReadingsAreLeftOutWhenTheirFigureIsMissing) {
  struct Case {
    std::string name;
    FakeSnapshot snapshot;
    std::vector<platform::Component> components;
    bool has_components;
    std::vector<std::string> ids;
  };
  FakeSnapshot no_memory;
  no_memory.global = std::numeric_limits<float>::quiet_NaN();
  // The first processor has no usage figure, yet the second keeps its index: the result is
  // `cpu.core.1`, not `cpu.core.0`. Both clocks are 0, which leaves nothing to average, so
  // `cpu.clock` is absent.
  no_memory.list = {{"", nan_reading, 0}, {"", 5.0f, 0}};
  FakeSnapshot overcommitted;  // available above total: nothing used
  overcommitted.total = 1000;
  overcommitted.available = 5000;
  // A total of 1000 with 5000 available must give 0 used; a plain unsigned subtraction would wrap
  // to a huge number. The `acpitz` sensor is still listed, although it does not count as a
  // processor temperature.
  const Case cases[] = {
      {"no usage, memory, clock or list", no_memory, {}, false, {"cpu.core.1"}},
      {"no processor sensor", overcommitted, {{"acpitz", 30.0f}}, true,
       {"cpu.load", "memory.load", "memory.used", "temperature.acpitz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComponents components(c.components);
    const auto readings = telemetry::collect(c.snapshot, c.has_components ? &components : nullptr);
    EXPECT_EQ(ids(readings), c.ids);
    // Looked up conditionally because the first case has no memory readings; the id comparison
    // above already fails if they are missing where expected.
    if (const auto* used = find(readings, "memory.used")) {
      EXPECT_EQ(used->value, 0.0);
    }
    if (const auto* load = find(readings, "memory.load")) {
      EXPECT_EQ(load->value, 0.0);
    }
  }
}

TEST(Collect, ComponentGroupsFollowTheLoweredLabel) {
  // The order of the rules shows in "GPU Memory", which fits both words and goes to `gpu`. A label
  // that fits neither group, the empty one included, falls back to `temperature`.
  const std::pair<std::string, std::string> cases[] = {
      {"amdgpu edge", "gpu"},        {"GPU Memory", "gpu"},         {"DIMM A1", "memory"},
      {"spd5118 DRAM", "memory"},    {"Memory Controller", "memory"}, {"coretemp Core 0", "temperature"},
      {"nvme Composite", "temperature"}, {"x86_pkg_temp", "temperature"}, {"", "temperature"},
  };
  for (const auto& [label, group] : cases) EXPECT_EQ(telemetry::component_group(label), group) << label;
}

TEST(Collect, SameLabelsAndDotsKeepTheirTexts) {
  FakeSnapshot snapshot;
  // Two sensors may share a label, and a label may contain dots. Ids are the prefix plus the label
  // unchanged, so the duplicates stay two separate readings with the same id.
  FakeComponents components({{"CPU Package", 50.0f}, {"amdgpu edge", 41.0f}, {"amdgpu edge", 38.0f}, {"in.side 1.5", 20.0f}});
  const auto readings = telemetry::collect(snapshot, &components);
  EXPECT_EQ(ids(readings), (std::vector<std::string>{"cpu.load", "cpu.temperature", "temperature.CPU Package",
                                                     "temperature.amdgpu edge", "temperature.amdgpu edge",
                                                     "temperature.in.side 1.5"}));
  EXPECT_EQ(readings[2].name, "CPU Package");
  EXPECT_EQ(readings[2].group, "temperature");
}

TEST(Summarize, FoldsValuesIntoRunningStatistics) {
  telemetry::StatisticsMap map;
  telemetry::summarize(map, {{"cpu.load", "cpu", "Charge globale", "%", 10.0}});
  ASSERT_EQ(map.size(), 1u);
  // This reference is read again after the later `summarize` calls, so updating an existing id
  // must change its entry in place and not replace the node.
  const auto& load = map.at("cpu.load");
  EXPECT_EQ(load.count, 1u);
  EXPECT_EQ(load.value, 10.0);
  EXPECT_EQ(load.minimum, 10.0);
  EXPECT_EQ(load.maximum, 10.0);
  EXPECT_EQ(load.average, 10.0);

  telemetry::summarize(map, {{"cpu.load", "cpu", "Charge globale", "%", 40.0}});
  // Same id but different group, name and unit: only the number is folded in. The average becomes
  // (10 + 40 + 25) / 3 = 25, while the latest value is 25 as well.
  telemetry::summarize(map, {{"cpu.load", "memory", "Autre nom", "Mio", 25.0}});
  EXPECT_EQ(load.count, 3u);
  EXPECT_EQ(load.value, 25.0);
  EXPECT_EQ(load.minimum, 10.0);
  EXPECT_EQ(load.maximum, 40.0);
  EXPECT_EQ(load.average, 25.0);
  // The texts of the first reading stay.
  EXPECT_EQ(load.group, "cpu");
  EXPECT_EQ(load.name, "Charge globale");
  EXPECT_EQ(load.unit, "%");
}

TEST(Summarize, TwoReadingsWithOneIdFoldOneAfterTheOther) {
  telemetry::StatisticsMap map;
  // Two samples with two readings each count as four values: 41, 38, 41, 38. Their sum is 158, so
  // the average is 39.5, and the last one folded in, 38, is the current value.
  for (int sample = 0; sample < 2; ++sample) {
    telemetry::summarize(map, {{"temperature.amdgpu edge", "gpu", "amdgpu edge", "°C", 41.0},
                               {"temperature.amdgpu edge", "gpu", "amdgpu edge", "°C", 38.0}});
  }
  const auto& edge = map.at("temperature.amdgpu edge");
  EXPECT_EQ(edge.count, 4u);
  EXPECT_EQ(edge.value, 38.0);
  EXPECT_EQ(edge.minimum, 38.0);
  EXPECT_EQ(edge.maximum, 41.0);
  EXPECT_DOUBLE_EQ(edge.average, 39.5);
}

TEST(Summarize, StatisticsJsonIsInIdByteOrderWithSortedKeys) {
  FakeSnapshot snapshot;
  // Twelve processors give two-digit indexes, which shows that ids sort as text: `cpu.core.10`
  // comes before `cpu.core.2`.
  snapshot.list.assign(12, platform::Processor{"x", 1.0f, 1000});
  telemetry::StatisticsMap map;
  telemetry::summarize(map, telemetry::collect(snapshot, nullptr));
  std::vector<std::string> order;
  for (const auto& [id, statistics] : map) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"cpu.clock", "cpu.core.0", "cpu.core.1", "cpu.core.10", "cpu.core.11",
                                             "cpu.core.2", "cpu.core.3", "cpu.core.4", "cpu.core.5", "cpu.core.6",
                                             "cpu.core.7", "cpu.core.8", "cpu.core.9", "cpu.load"}));

  telemetry::StatisticsMap small;
  telemetry::summarize(small, {{"memory.used", "memory", "RAM utilisée", "Mio", 2048.5},
                               {"cpu.load", "cpu", "Charge globale", "%", 12.5}});
  telemetry::summarize(small, {{"cpu.load", "cpu", "Charge globale", "%", 37.5}});
  // The whole text is compared, so key order, number format (`25.0`, not `25`) and the order of
  // the entries are all fixed here. `memory.used` was folded in first but comes second, and the
  // count is not written.
  EXPECT_EQ(json::dump(telemetry::to_json(small), json::Layout::compact),
            R"([{"average":25.0,"group":"cpu","id":"cpu.load","maximum":37.5,"minimum":12.5,"name":"Charge globale","unit":"%","value":37.5},)"
            R"({"average":2048.5,"group":"memory","id":"memory.used","maximum":2048.5,"minimum":2048.5,"name":"RAM utilisée","unit":"Mio","value":2048.5}])");
}

}  // namespace
}  // namespace zirtavo::testing
