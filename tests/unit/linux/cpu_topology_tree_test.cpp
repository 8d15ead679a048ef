// The processor layout read over fake /sys trees of five kinds of machines, and
// the process's allowed processors read from their /proc/self/status. The
// expected cores and groups were worked out by hand from each tree's
// description in its comment below.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>

#include "platform/cpu_topology.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo::testing {
namespace {

using platform::CoreKind;
using platform::CpuTopology;
using Processors = std::vector<std::uint32_t>;

CpuTopology read(const char* machine) {
  auto topology = platform::read_cpu_topology(fixture(std::string("topology/") + machine));
  EXPECT_TRUE(topology.has_value()) << topology.error();
  return topology.value_or(CpuTopology{});
}

Processors range(std::uint32_t first, std::uint32_t last) {
  Processors processors;
  for (std::uint32_t p = first; p <= last; ++p) processors.push_back(p);
  return processors;
}

// 8 performance cores with two threads each (cpu 2i and 2i+1, core ids 0, 4,
// ... 28) and 16 efficient cores with one (cpu 16-31, core ids 32-47), one L3
// for all.
TEST(CpuTopologyTree, HybridWithThreadsOnThePerformanceCoresOnly) {
  const CpuTopology topology = read("hybrid-8p16e");
  ASSERT_EQ(topology.cores.size(), 24u);
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(topology.cores[i].processors, (Processors{2 * i, 2 * i + 1})) << i;
    EXPECT_EQ(topology.cores[i].kind, CoreKind::performance) << i;
    EXPECT_EQ(topology.cores[i].core_id, 4 * i) << i;
  }
  for (std::uint32_t j = 0; j < 16; ++j) {
    EXPECT_EQ(topology.cores[8 + j].processors, (Processors{16 + j})) << j;
    EXPECT_EQ(topology.cores[8 + j].kind, CoreKind::efficient) << j;
    EXPECT_EQ(topology.cores[8 + j].core_id, 32 + j) << j;
  }
  ASSERT_EQ(topology.cache_groups.size(), 1u);
  EXPECT_EQ(topology.cache_groups[0], range(0, 31));
  EXPECT_EQ(topology.packages, 1u);
  EXPECT_EQ(topology.usable, range(0, 31));
  EXPECT_TRUE(topology.excluded.empty());
  EXPECT_FALSE(topology.one_core_per_processor);
}

// 6 cores (ids 0, 1, 2, 4, 5, 6), cpu N and N+6 one core, cores 0-2 and 3-5
// each behind an L3; the instruction and lower-level caches of each cpu are
// listed too and must not count.
TEST(CpuTopologyTree, DesktopWithTwoCacheGroups) {
  const CpuTopology topology = read("desktop-two-caches");
  ASSERT_EQ(topology.cores.size(), 6u);
  const std::uint32_t ids[] = {0, 1, 2, 4, 5, 6};
  for (std::uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(topology.cores[i].processors, (Processors{i, i + 6})) << i;
    EXPECT_EQ(topology.cores[i].core_id, ids[i]) << i;
    EXPECT_EQ(topology.cores[i].cache_group, i < 3 ? 0u : 1u) << i;
    EXPECT_EQ(topology.cores[i].kind, CoreKind::uniform) << i;
  }
  ASSERT_EQ(topology.cache_groups.size(), 2u);
  EXPECT_EQ(topology.cache_groups[0], (Processors{0, 1, 2, 6, 7, 8}));
  EXPECT_EQ(topology.cache_groups[1], (Processors{3, 4, 5, 9, 10, 11}));
  EXPECT_EQ(topology.usable, range(0, 11));
}

// Two packages of 4 cores whose ids are 0, 2, 8 and 10 in both: cpu 0-3 are
// package 0's cores, 4-7 package 1's, 8-15 their second threads. Ids repeat
// across packages, so a reader keyed on core_id alone would merge cores of the
// two packages.
TEST(CpuTopologyTree, TwoSocketsWithRepeatedAndGappedCoreIds) {
  const CpuTopology topology = read("two-sockets");
  ASSERT_EQ(topology.cores.size(), 8u);
  const std::uint32_t ids[] = {0, 2, 8, 10};
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(topology.cores[i].processors, (Processors{i, i + 8})) << i;
    EXPECT_EQ(topology.cores[i].package, i / 4) << i;
    EXPECT_EQ(topology.cores[i].core_id, ids[i % 4]) << i;
    EXPECT_EQ(topology.cores[i].cache_group, i / 4) << i;
  }
  EXPECT_EQ(topology.packages, 2u);
  ASSERT_EQ(topology.cache_groups.size(), 2u);
  EXPECT_EQ(topology.cache_groups[0], (Processors{0, 1, 2, 3, 8, 9, 10, 11}));
  EXPECT_EQ(topology.cache_groups[1], (Processors{4, 5, 6, 7, 12, 13, 14, 15}));
}

// Four cpuN folders and nothing in them: each logical processor is a core of
// its own, and the machine says so; the single package is the one cache group.
TEST(CpuTopologyTree, VirtualMachineWithoutTopologyFiles) {
  const CpuTopology topology = read("vm-flat");
  ASSERT_EQ(topology.cores.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(topology.cores[i].processors, (Processors{i}));
  EXPECT_TRUE(topology.one_core_per_processor);
  ASSERT_EQ(topology.cache_groups.size(), 1u);
  EXPECT_EQ(topology.cache_groups[0], range(0, 3));
  EXPECT_EQ(topology.usable, range(0, 3));
}

// A four-core desktop (cpu N and N+4 one core) with cpu7 offline, in a process
// allowed only processors 0, 1 and 4.
TEST(CpuTopologyTree, ProcessRestrictedByAffinityAndAnOfflineProcessor) {
  const CpuTopology topology = read("restricted");
  ASSERT_EQ(topology.cores.size(), 4u);
  EXPECT_EQ(topology.cores[0].processors, (Processors{0, 4}));
  EXPECT_EQ(topology.cores[1].processors, (Processors{1, 5}));
  EXPECT_EQ(topology.cores[2].processors, (Processors{2, 6}));
  EXPECT_EQ(topology.cores[3].processors, (Processors{3}));
  EXPECT_EQ(topology.usable, (Processors{0, 1, 4}));
  ASSERT_EQ(topology.excluded.size(), 5u);
  const std::string not_allowed = "non autorisé pour ce processus (masque d'affinité ou cpuset)";
  const std::pair<std::uint32_t, std::string> expected[] = {
      {2, not_allowed}, {3, not_allowed}, {5, not_allowed}, {6, not_allowed}, {7, "hors ligne"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(topology.excluded[i].processor, expected[i].first) << i;
    EXPECT_EQ(topology.excluded[i].reason, expected[i].second) << i;
  }
}

TEST(CpuTopologyTree, ATreeWithoutProcessorsIsAnError) {
  const auto topology = platform::read_cpu_topology(fixture("topology/no-such-machine"));
  ASSERT_FALSE(topology.has_value());
  EXPECT_NE(topology.error().find("Aucun processeur logique"), std::string::npos) << topology.error();
}

// The machine the tests run on: every usable processor belongs to exactly one
// core, and the usable set is this process's own.
TEST(CpuTopologyTree, ThisMachineHasEachUsableProcessorInOneCore) {
  const auto topology = platform::read_cpu_topology();
  ASSERT_TRUE(topology.has_value()) << topology.error();
  ASSERT_FALSE(topology->usable.empty());
  for (const std::uint32_t processor : topology->usable) {
    int owners = 0;
    for (const auto& core : topology->cores) {
      owners += static_cast<int>(std::count(core.processors.begin(), core.processors.end(), processor));
    }
    EXPECT_EQ(owners, 1) << processor;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(topology->usable.size(), static_cast<std::size_t>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace zirtavo::testing
