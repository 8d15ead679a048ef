#include <sched.h>

#include <gtest/gtest.h>

#include "graphics/adapters.hpp"
#include "main/host.hpp"
#include "main/monitor.hpp"
#include "support/system_fakes.hpp"
#include "support/fixture_tree.hpp"

namespace zirtavo::testing {
namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(Inventory, DescribesTheIntelDesktop) {
  const auto root = fixture("intel-desktop");
  const auto facts = platform::open_host_facts(root, fixed_space(root, {
                                                                           {"/", {502392610816, 361271508992}},
                                                                           {"/boot/efi", {535805952, 529068032}},
                                                                           {"/media/camille/CL USB\\A", {15984640000, 0}},
                                                                           {"/mnt/nas", {7996800000000, 2100000000000}},
                                                                       }));
  auto probed = monitor(root);
  ASSERT_TRUE(probed.has_value()) << probed.error();
  const Host host = inventory(*facts, *probed->snapshot, probed->components.get());
  const std::string expected = R"({
  "os": "Ubuntu 22.04.4 LTS, Linux 6.5.0-27-generic",
  "architecture": "x86_64",
  "machine": "atelier",
  "machine_architecture": "x86_64",
  "physical_cores": 2,
  "volumes": [
    {
      "mount": "/",
      "filesystem": "ext4",
      "total_bytes": 502392610816,
      "available_bytes": 361271508992
    },
    {
      "mount": "/boot/efi",
      "filesystem": "vfat",
      "total_bytes": 535805952,
      "available_bytes": 529068032
    },
    {
      "mount": "/media/camille/CL USB\\A",
      "filesystem": "vfat",
      "total_bytes": 15984640000,
      "available_bytes": 0
    },
    {
      "mount": "/mnt/nas",
      "filesystem": "nfs4",
      "total_bytes": 7996800000000,
      "available_bytes": 2100000000000
    }
  ],
  "graphics_adapters": [
    "NVIDIA Corporation AD104 [GeForce RTX 4070]",
    "Intel Corporation Device 9ba8"
  ],
  "processor": "Intel(R) Pentium(R) Gold G6400 CPU @ 4.00GHz",
  "logical_processors": 4,
  "available_threads": THREADS,
  "total_memory_bytes": 16694562816,
  "available_memory_bytes": 12288000000,
  "test_memory_budget_bytes": 6144000000,
  "sensors": [
    {
      "label": "acpitz temp1",
      "celsius": 27.8
    },
    {
      "label": "nvme Composite",
      "celsius": 38.85
    },
    {
      "label": "nvme Sensor 1",
      "celsius": 38.85
    },
    {
      "label": "nvme Sensor 2",
      "celsius": 41.85
    },
    {
      "label": "coretemp Package id 0",
      "celsius": 52.0
    },
    {
      "label": "coretemp Core 0",
      "celsius": 50.0
    },
    {
      "label": "coretemp Core 1",
      "celsius": 53.0
    },
    {
      "label": "x86_pkg_temp",
      "celsius": 52.0
    }
  ]
})";
  EXPECT_EQ(json::dump(to_json(host), json::Layout::indented), replaced(expected, "THREADS", std::to_string(affinity())));
}

TEST(Inventory, DescribesTheAmdDesktopAndTheSmallMachine) {
  {
    const auto root = fixture("amd-desktop");
    // The sshfs share reports a size of 0 and is not a volume to show.
    const auto facts = platform::open_host_facts(
        root, fixed_space(root, {{"/", {1000204886016, 500000000000}}, {"/boot", {535805952, 400000000}}, {"/mnt/serveur", {0, 0}}}));
    auto probed = monitor(root);
    ASSERT_TRUE(probed.has_value()) << probed.error();
    const Host host = inventory(*facts, *probed->snapshot, probed->components.get());
    EXPECT_EQ(host.os, "Arch Linux, Linux 6.8.7-arch1-1");
    EXPECT_EQ(host.physical_cores, 6u);
    EXPECT_EQ(host.logical_processors, 12u);
    EXPECT_EQ(host.available_threads, 1u);  // the cgroup quota of 1.5 processors
    EXPECT_EQ(host.processor, "AMD Ryzen 5 1600X Six-Core Processor");
    EXPECT_EQ(host.volumes, (std::vector<Volume>{{"/", "btrfs", 1000204886016, 500000000000}, {"/boot", "vfat", 535805952, 400000000}}));
    // Two identical cards, one name.
    EXPECT_EQ(host.graphics_adapters,
              std::vector<std::string>{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]"});
    EXPECT_EQ(host.sensors.size(), 12u);
    EXPECT_EQ(host.sensors.at(7), (Sensor{"it8686 temp3", -128.0f}));
    EXPECT_EQ(host.test_memory_budget_bytes, 26214400ull * 1024 / 2);
  }
  {
    const auto root = fixture("small-vm");
    const auto facts = platform::open_host_facts(root, fixed_space(root, {{"/", {270553174016, 252677976064}}}));
    auto probed = monitor(root);
    ASSERT_TRUE(probed.has_value()) << probed.error();
    EXPECT_EQ(probed->components, nullptr);
    const Host host = inventory(*facts, *probed->snapshot, probed->components.get());
    const auto json = to_json(host);
    EXPECT_EQ(json["machine"], "vm");
    EXPECT_EQ(json["processor"], "AMD EPYC");
    EXPECT_EQ(json["graphics_adapters"], json::Record::array());
    EXPECT_EQ(json["sensors"], json::Record::array());
    EXPECT_EQ(host.volumes, (std::vector<Volume>{{"/", "ext4", 270553174016, 252677976064}}));
  }
}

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
  const Host host = inventory(facts, snapshot, nullptr);
  const std::string expected = R"({
  "os": "linux",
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
  EXPECT_EQ(json::dump(to_json(host), json::Layout::indented), expected);
}

TEST(Inventory, AnEmptyMachineTreeFallsBackEverywhere) {
  FixtureTree empty;
  FakeSnapshot snapshot;
  const Host host = inventory(*platform::open_host_facts(empty.root()), snapshot, nullptr);
  EXPECT_EQ(host.os, "linux");
  EXPECT_EQ(host.machine, std::nullopt);
  EXPECT_EQ(host.physical_cores, std::nullopt);
  EXPECT_TRUE(host.volumes.empty());
  EXPECT_TRUE(host.graphics_adapters.empty());
  EXPECT_EQ(host.processor, "");
  EXPECT_EQ(host.logical_processors, 0u);
  EXPECT_GE(host.available_threads, 1u);
}

TEST(Inventory, VolumesWithoutSizeAreLeftOutAndTextsAreMadeValid) {
  FakeHostFacts facts;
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
  EXPECT_TRUE(sensors(nullptr).empty());
  FakeComponents none;
  EXPECT_TRUE(sensors(&none).empty());
}

TEST(Sensors, CelsiusIsTheShortestTextOfThe32BitValue) {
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
