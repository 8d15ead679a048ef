/*
 * Feeds hand-built machine facts, processor snapshots and sensor readings to the code that
 * describes the host, then checks the resulting values or JSON text. The fakes start from
 * defaults, and a test replaces just the facts it is about, so no result hangs on the machine
 * running it, apart from the operating system family taken from test_platform. The inventory tests
 * go through one call that merges facts, snapshot and an optional sensor provider; the sensor list
 * and the adapter names are also tested by themselves.
 */
#include <gtest/gtest.h>

#include "graphics/adapters.hpp"
#include "report/host.hpp"
#include "driver/monitor.hpp"
#include "support/system_fakes.hpp"
#include "test_platform.hpp"

namespace zirtavo::testing {
namespace {

TEST(Inventory, EveryFailingFactFallsBackAndTheRestIsStillFilled) {
  FakeHostFacts facts;
  facts.os = fail("no os-release");
  facts.name = fail("no host name");
  facts.cores = fail("no topology");
  facts.disk_list = fail("no mount table");
  facts.parallelism = fail("sched_getaffinity failed");
  FakeSnapshot snapshot;
  snapshot.list = {{"Intel(R) Core(TM) i9-14900K", 0, 0}};
  snapshot.total = 68719476736;
  snapshot.available = 3;
  // The null third argument means no sensor provider, which must give the empty "sensors" list and
  // not a failure.
  const Host host = inventory(facts, snapshot, nullptr);
  const std::string expected = std::string(R"({
  "os": ")") + test_platform::os_family + R"(",
  "architecture": "x86_64",
  "machine": null,
  "machine_architecture": "x86_64",
  "physical_cores": null,
  "volumes": [],
  "graphics_adapters": [],
  "processor": "Intel(R) Core(TM) i9-14900K",
  "logical_processors": 1,
  "available_threads": 1,
  "total_memory_bytes": 68719476736,
  "available_memory_bytes": 3,
  "test_memory_budget_bytes": 1,
  "sensors": []
})";
  // Comparing the whole text fixes the key order as well as the fallbacks: a failed name or core
  // count becomes null, while a failed disk list becomes an empty list. The budget is 3 / 2 = 1.
  EXPECT_EQ(json::dump(to_json(host), json::Layout::indented), expected);
}

TEST(Inventory, VolumesWithoutSizeAreLeftOutAndTextsAreMadeValid) {
  FakeHostFacts facts;
  // The third number is the size and the fourth the free space. Size 0 drops /mnt/vide, but
  // /mnt/plein has a size and merely no free space, so it stays. The literal is split after \xFF
  // because the "a" of "at" would otherwise be read as another hexadecimal digit.
  facts.disk_list = std::vector<platform::Disk>{
      {"/", "ext4", 1000, 10},
      {"/mnt/vide", "nfs", 0, 0},
      {"/media/cl\xE9", "vf\xFF" "at", 64, 0},  // Latin-1 bytes, not UTF-8
      {"/mnt/plein", "xfs", 500, 0},
  };
  FakeSnapshot snapshot;
  const Host host = inventory(facts, snapshot, nullptr);
  EXPECT_EQ(host.volumes, (std::vector<Volume>{{"/", "ext4", 1000, 10},
                                               {"/media/cl\uFFFD", "vf\uFFFD" "at", 64, 0},
                                               {"/mnt/plein", "xfs", 500, 0}}));
}

TEST(Inventory, TestMemoryBudgetIsHalfTheAvailableMemoryRoundedDown) {
  // Odd values show the rounding: 12288000001 / 2 is 6144000000.5 and gives 6144000000. The
  // largest value rules out a formula that adds before it halves, since that sum would wrap round.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 1}, {12288000001, 6144000000}, {UINT64_MAX, UINT64_MAX / 2},
  };
  for (const auto& [available, budget] : cases) {
    FakeHostFacts facts;
    FakeSnapshot snapshot;
    snapshot.total = UINT64_MAX;
    snapshot.available = available;
    const Host host = inventory(facts, snapshot, nullptr);
    EXPECT_EQ(host.available_memory_bytes, available);
    EXPECT_EQ(host.test_memory_budget_bytes, budget) << available;
  }
}

TEST(Inventory, ProcessorIsTheFirstBrandWithoutSurroundingWhiteSpace) {
  struct Case {
    std::vector<std::string> brands;
    std::string processor;
  };
  // Trimming follows Unicode white space, such as the no-break and ideographic spaces, and leaves
  // inner spaces alone. The last case ends in a lone 0xA0 byte, which is a no-break space in
  // Latin-1 but not in UTF-8, so it must stay.
  const Case cases[] = {
      {{}, ""},
      {{"  Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz \n", "other"}, "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz"},
      {{"\u00A0\u3000AMD Ryzen 9 7950X\u2003\u0085"}, "AMD Ryzen 9 7950X"},
      {{"\t \u2028"}, ""},
      {{"Inner  spaces\u00A0kept"}, "Inner  spaces\u00A0kept"},
      // Not white space: a zero-width space, and a byte that is not UTF-8 at all.
      {{"\u200BARM Cortex-A76"}, "\u200BARM Cortex-A76"},
      {{"Apple M2 \xA0"}, "Apple M2 \xA0"},
  };
  for (const auto& c : cases) {
    FakeHostFacts facts;
    FakeSnapshot snapshot;
    for (const auto& brand : c.brands) snapshot.list.push_back({brand, 0, 0});
    const Host host = inventory(facts, snapshot, nullptr);
    EXPECT_EQ(host.processor, c.processor);
    // The count is the length of the snapshot's list, so it is 0 for an empty list and 2 when a
    // second, different brand follows.
    EXPECT_EQ(host.logical_processors, c.brands.size());
  }
}

TEST(Sensors, OnlyFiniteReadingsInTheProvidersOrder) {
  FakeComponents components({{"coretemp Core 0", 41.5f},
                             {"nvme Composite", nan_reading},
                             {"acpitz temp1", infinite_reading},
                             {"amdgpu edge", -infinite_reading},
                             {"coretemp Core 1", 39.0f}});
  EXPECT_EQ(sensors(&components), (std::vector<Sensor>{{"coretemp Core 0", 41.5f}, {"coretemp Core 1", 39.0f}}));
  // No provider and a provider without readings give the same empty list.
  EXPECT_TRUE(sensors(nullptr).empty());
  FakeComponents none;
  EXPECT_TRUE(sensors(&none).empty());
}

TEST(Sensors, CelsiusIsTheShortestTextOfThe32BitValue) {
  // 38.85 has no exact 32-bit form. Written as a 32-bit value it needs just the digits 38.85;
  // widened to 64 bits first, the same value needs 38.849998474121094 to be told apart from its
  // neighbours.
  const Sensor sensor{"k10temp Tctl", 38.85f};
  EXPECT_EQ(json::dump(to_json(sensor), json::Layout::compact), R"({"label":"k10temp Tctl","celsius":38.85})");
  EXPECT_EQ(json::dump(to_json(sensor, json::Width32::widened), json::Layout::compact),
            R"({"label":"k10temp Tctl","celsius":38.849998474121094})");
}

TEST(GraphicsAdapters, EmptyAndRepeatedNamesAreSkipped) {
  struct Case {
    std::vector<std::string> devices;
    std::vector<std::string> adapters;
  };
  // The first occurrence sets a name's place, so radeon, Radeon, radeon gives radeon, Radeon. An
  // empty name leaves no entry at all.
  const Case cases[] = {
      {{}, {}},
      {{"NVIDIA Corporation AD104 [GeForce RTX 4070]", "", "NVIDIA Corporation AD104 [GeForce RTX 4070]",
        "Intel Corporation Device 9ba8"},
       {"NVIDIA Corporation AD104 [GeForce RTX 4070]", "Intel Corporation Device 9ba8"}},
      // Exact comparison: letter case makes two names.
      {{"radeon", "Radeon", "radeon"}, {"radeon", "Radeon"}},
      {{""}, {}},
  };
  for (const auto& c : cases) {
    FakeHostFacts facts;
    facts.devices = c.devices;
    EXPECT_EQ(graphics::adapters(facts), c.adapters);
  }
}

}  // namespace
}  // namespace zirtavo::testing
