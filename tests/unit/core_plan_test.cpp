// The per-core plan: core numbers, the order of the slots across cache groups,
// the processors each slot pins, and the processor groups of a machine with
// more than 64 logical processors.

#include <gtest/gtest.h>

#include "cores/core_plan.hpp"

namespace zirtavo::testing {
namespace {

using cores::Order;
using platform::CpuTopology;
using platform::GroupMask;
using Processors = std::vector<std::uint32_t>;

// `cores` cores of `threads` logical processors, numbered the way Windows and
// most Linux machines number them (a core's threads next to each other), in
// `groups` equal cache groups.
CpuTopology machine(std::uint32_t cores, std::uint32_t threads, std::uint32_t groups) {
  CpuTopology topology;
  topology.packages = 1;
  topology.cache_groups.resize(groups);
  const std::uint32_t per_group = cores / groups;
  for (std::uint32_t core = 0; core < cores; ++core) {
    platform::TopologyCore described;
    described.core_id = core;
    for (std::uint32_t t = 0; t < threads; ++t) described.processors.push_back(core * threads + t);
    described.cache_group = core / per_group;
    for (const auto p : described.processors) {
      topology.cache_groups[described.cache_group].push_back(p);
      topology.usable.push_back(p);
    }
    topology.cores.push_back(described);
  }
  return topology;
}

std::vector<std::size_t> order(const cores::CorePlan& plan) {
  std::vector<std::size_t> cores;
  for (const auto& slot : plan.slots) cores.push_back(slot.core);
  return cores;
}

TEST(CorePlan, AlternateTakesEachNextCoreFromAnotherCacheGroup) {
  // Six cores, three per group: 0 1 2 | 3 4 5.
  const CpuTopology topology = machine(6, 2, 2);
  EXPECT_EQ(order(cores::plan_cores(topology, {{}, Order::alternate, 1})),
            (std::vector<std::size_t>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(order(cores::plan_cores(topology, {{}, Order::sequential, 1})),
            (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  // Groups of unequal size: the larger group's last cores come one after the
  // other.
  EXPECT_EQ(order(cores::plan_cores(topology, {{0, 1, 2, 3}, Order::alternate, 1})),
            (std::vector<std::size_t>{0, 3, 1, 2}));
  // One group: alternate is the core order.
  EXPECT_EQ(order(cores::plan_cores(machine(4, 2, 1), {{}, Order::alternate, 1})),
            (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(CorePlan, OneOrTwoWorkersPinnedToTheCoresOwnProcessors) {
  const CpuTopology topology = machine(4, 2, 1);
  const auto one = cores::plan_cores(topology, {{2}, Order::sequential, 1});
  ASSERT_EQ(one.slots.size(), 1u);
  EXPECT_EQ(one.slots[0].pinned, (Processors{4}));
  const auto two = cores::plan_cores(topology, {{2}, Order::sequential, 2});
  EXPECT_EQ(two.slots[0].pinned, (Processors{4, 5}));
  // A core of one logical processor gets one worker even when two are asked.
  const auto single = cores::plan_cores(machine(4, 1, 1), {{3}, Order::sequential, 2});
  EXPECT_EQ(single.slots[0].pinned, (Processors{3}));
}

TEST(CorePlan, CoresWithoutUsableProcessorsAreUntestedWithTheirReason) {
  CpuTopology topology = machine(4, 2, 1);
  // The process may use processors 0, 1 and 2 only: core 1 keeps one of its
  // two.
  topology.usable = {0, 1, 2};
  for (std::uint32_t p = 3; p < 8; ++p) topology.excluded.push_back({p, "non autorisé pour ce processus"});
  const auto plan = cores::plan_cores(topology, {{}, Order::sequential, 2});
  ASSERT_EQ(plan.slots.size(), 2u);
  EXPECT_EQ(plan.slots[0].pinned, (Processors{0, 1}));
  EXPECT_EQ(plan.slots[1].pinned, (Processors{2}));
  ASSERT_EQ(plan.untested.size(), 2u);
  EXPECT_EQ(plan.untested[0].core, 2u);
  EXPECT_EQ(plan.untested[1].core, 3u);
  EXPECT_EQ(plan.untested[1].reason, "non autorisé pour ce processus");
}

// A Windows machine of 128 logical processors in two processor groups of 64 (64
// cores of two threads, four cache groups), given as its topology reader would
// give it: every slot pins its workers within one group, to the core's two bits
// of that group.
TEST(CorePlan, MachineOfTwoProcessorGroupsPinsEachCoreWithinItsGroup) {
  const CpuTopology topology = machine(64, 2, 4);
  const auto plan = cores::plan_cores(topology, {{}, Order::alternate, 2});
  ASSERT_EQ(plan.slots.size(), 64u);
  std::vector<int> seen(64, 0);
  for (const auto& slot : plan.slots) {
    ++seen[slot.core];
    ASSERT_EQ(slot.affinity.size(), 1u) << slot.core;
    const std::uint32_t first = topology.cores[slot.core].processors.front();
    EXPECT_EQ(slot.affinity[0].group, first / 64) << slot.core;
    EXPECT_EQ(slot.affinity[0].mask, std::uint64_t{3} << (first % 64)) << slot.core;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 64);
  // Core 40 is processors 80 and 81: bits 16 and 17 of the second group.
  const auto core40 = cores::plan_cores(topology, {{40}, Order::alternate, 2});
  EXPECT_EQ(core40.slots.at(0).affinity, (std::vector<GroupMask>{{1, 0x30000}}));
  // The alternate order walks the four cache groups (16 cores each) in turn.
  const auto walked = order(plan);
  EXPECT_EQ(std::vector<std::size_t>(walked.begin(), walked.begin() + 5), (std::vector<std::size_t>{0, 16, 32, 48, 1}));
  // A set across the two groups is two masks; the Windows pinning refuses it.
  EXPECT_EQ(platform::group_masks({63, 64}), (std::vector<GroupMask>{{0, std::uint64_t{1} << 63}, {1, 1}}));
}

TEST(CorePlan, CoreListsAsTheCommandTakesThem) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::size_t>> expected;
  };
  const Case cases[] = {
      {"0,3,5-7", std::vector<std::size_t>{0, 3, 5, 6, 7}},
      {"1", std::vector<std::size_t>{1}},
      {"7,0,0-1", std::vector<std::size_t>{0, 1, 7}},
      {"8", std::nullopt},    // cores are 0-7
      {"3-1", std::nullopt},  // a backwards range
      {"", std::nullopt},
      {"1,", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = cores::parse_core_list(c.text, 8);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

TEST(CorePlan, ProcessorListsInTheSystemsForm) {
  EXPECT_EQ(platform::parse_processor_list("0-3,8,10-11\n").value(), (Processors{0, 1, 2, 3, 8, 10, 11}));
  EXPECT_EQ(platform::parse_processor_list("").value(), Processors{});
  for (const char* bad : {"1-", "a", "3-1", "1,,2", "99999999"}) {
    EXPECT_FALSE(platform::parse_processor_list(bad).has_value()) << bad;
  }
}

TEST(CorePlan, CoreNamesGiveTheLogicalProcessors) {
  EXPECT_EQ(cores::core_words(7, {14, 15}), "Cœur 7 (processeurs logiques 14 et 15)");
  EXPECT_EQ(cores::core_words(2, {3}), "Cœur 2 (processeur logique 3)");
  EXPECT_EQ(cores::processor_words({0, 1, 2}), "processeurs logiques 0, 1 et 2");
}

}  // namespace
}  // namespace zirtavo::testing
