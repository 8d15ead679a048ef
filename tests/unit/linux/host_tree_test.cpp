// The inventory over whole Linux machine trees (fake /proc and /sys).

#include <gtest/gtest.h>

#include "graphics/adapters.hpp"
#include "report/host.hpp"
#include "driver/monitor.hpp"
#include "support/fixture_tree.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo::testing {
namespace {

// Opens host facts and a monitor on the same fixture root, merges them through the inventory, and
// compares the resulting host with exact values, either field by field or as one JSON text. Volume
// sizes are supplied by the tests, so those figures don't depend on the disk underneath. The last
// test skips the monitor and passes a fake snapshot over an empty tree to pin down the fallbacks.
// The text helper swaps only the first match and needs one to exist: without it, find returns npos
// and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(Inventory, DescribesTheIntelDesktop) {
  const auto root = fixture("intel-desktop");
  // Each pair is total bytes, then available bytes, keyed by mount point.
  const auto facts = platform::open_host_facts(root, fixed_space(root, {
                                                                           {"/", {502392610816, 361271508992}},
                                                                           {"/boot/efi", {535805952, 529068032}},
                                                                           {"/media/camille/CL USB\\A", {15984640000, 0}},
                                                                           {"/mnt/nas", {7996800000000, 2100000000000}},
                                                                       }));
  auto probed = monitor(root);
  ASSERT_TRUE(probed.has_value()) << probed.error();
  // The components are lent as a raw pointer, so the probe result keeps ownership and has to
  // outlive this call.
  const Host host = inventory(*facts, *probed->snapshot, probed->components.get());
  // In this raw string the two backslashes of the USB mount stay two characters, the JSON escape
  // for the single backslash in the mount point above. The memory budget is half of the available
  // memory: 12288000000 / 2 = 6144000000.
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
  // The thread count follows the affinity of the process running the test, so it is filled in
  // here. Everything else is compared as text, which makes key order, indentation and number
  // formatting part of the expectation.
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
    // The quota is rounded down and wins over the 12 logical processors.
    EXPECT_EQ(host.available_threads, 1u);  // the cgroup quota of 1.5 processors
    EXPECT_EQ(host.processor, "AMD Ryzen 5 1600X Six-Core Processor");
    // A total of 0 drops a volume, whereas 0 available bytes does not: the full USB volume of the
    // Intel desktop stays listed.
    EXPECT_EQ(host.volumes, (std::vector<Volume>{{"/", "btrfs", 1000204886016, 500000000000}, {"/boot", "vfat", 535805952, 400000000}}));
    // Two identical cards, one name.
    EXPECT_EQ(host.graphics_adapters,
              std::vector<std::string>{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]"});
    EXPECT_EQ(host.sensors.size(), 12u);
    // The index relies on sensor order, and the negative reading is kept as it is. The size check
    // above doesn't stop the test, so at() throws on a short list instead of reading past its end.
    EXPECT_EQ(host.sensors.at(7), (Sensor{"it8686 temp3", -128.0f}));
    // The ull suffix keeps the product in 64 bits: 26214400 * 1024 = 26843545600, halved to
    // 13421772800.
    EXPECT_EQ(host.test_memory_budget_bytes, 26214400ull * 1024 / 2);
  }
  {
    const auto root = fixture("small-vm");
    const auto facts = platform::open_host_facts(root, fixed_space(root, {{"/", {270553174016, 252677976064}}}));
    auto probed = monitor(root);
    ASSERT_TRUE(probed.has_value()) << probed.error();
    // A successful probe can come without components; the snapshot is still there, and the
    // inventory accepts the null pointer.
    EXPECT_EQ(probed->components, nullptr);
    const Host host = inventory(*facts, *probed->snapshot, probed->components.get());
    const auto json = to_json(host);
    EXPECT_EQ(json["machine"], "vm");
    EXPECT_EQ(json["processor"], "AMD EPYC");
    // Empty lists are written as empty arrays, so the key stays present.
    EXPECT_EQ(json["graphics_adapters"], json::Record::array());
    EXPECT_EQ(json["sensors"], json::Record::array());
    EXPECT_EQ(host.volumes, (std::vector<Volume>{{"/", "ext4", 270553174016, 252677976064}}));
  }
}

TEST(Inventory, AnEmptyMachineTreeFallsBackEverywhere) {
  FixtureTree empty;
  FakeSnapshot snapshot;
  const Host host = inventory(*platform::open_host_facts(empty.root()), snapshot, nullptr);
  EXPECT_EQ(host.os, "linux");
  // An unknown machine name or core count is nullopt, while an unknown processor is an empty
  // string and its logical count 0.
  EXPECT_EQ(host.machine, std::nullopt);
  EXPECT_EQ(host.physical_cores, std::nullopt);
  EXPECT_TRUE(host.volumes.empty());
  EXPECT_TRUE(host.graphics_adapters.empty());
  EXPECT_EQ(host.processor, "");
  EXPECT_EQ(host.logical_processors, 0u);
  // At least one thread is reported even though the logical processor count is 0.
  EXPECT_GE(host.available_threads, 1u);
}

}  // namespace
}  // namespace zirtavo::testing
