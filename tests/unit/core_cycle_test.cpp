// The per-core cycle on the machine the tests run on: pinned workers seen only
// on their own processors, a fault in one core's worker failing that core
// alone, and the rate comparison.

#include <gtest/gtest.h>

#include "cores/core_cycle.hpp"
#include "driver/execute_faults.hpp"
#include "driver/monitor.hpp"
#include "workload/cpu.hpp"

namespace zirtavo::testing {
namespace {

using cores::CycleRequest;
using cores::Verdict;

// Runs the per-core cycle on the real topology and monitor of the machine, then checks its slots,
// verdicts, exit status and failure lines; the rate comparison works on slots made by hand
// instead. Machine keeps together the topology and monitor that run_cycle is given, so they live
// as long as the test body. The cores to test come from the machine itself, so expected sizes are
// written relative to request.cores and not as fixed numbers.
struct Machine {
  platform::CpuTopology topology;
  Monitor watch;
};

// EXPECT is used because the ASSERT macros need a function returning void. A failed read is
// recorded and an empty topology or a default Monitor is returned in its place; error() is
// evaluated only when the expectation fails.
Machine this_machine() {
  auto topology = platform::read_cpu_topology();
  EXPECT_TRUE(topology.has_value()) << topology.error();
  auto watch = monitor();
  EXPECT_TRUE(watch.has_value()) << watch.error();
  return Machine{std::move(topology).value_or(platform::CpuTopology{}), std::move(watch).value_or(Monitor{})};
}

// Up to `count` cores that the process may use.
std::vector<std::size_t> usable_cores(const platform::CpuTopology& topology, std::size_t count) {
  std::vector<std::size_t> cores;
  // The numbers returned are indices into topology.cores, in ascending order. The loop ends at
  // `count` cores or at the end of the topology, so a small machine gives fewer than asked.
  for (std::size_t core = 0; core < topology.cores.size() && cores.size() < count; ++core) {
    if (!cores::usable_processors(topology, core).empty()) cores.push_back(core);
  }
  return cores;
}

// Records the core numbers in the order of the callbacks. Equal vectors mean that the slots ended
// in the order they started, with none left open.
struct Seen : cores::CycleListener {
  std::vector<std::size_t> started;
  std::vector<std::size_t> ended;
  void slot_started(std::size_t, const cores::Slot& slot, const std::vector<Test>&) override {
    started.push_back(slot.core);
  }
  void slot_ended(const cores::SlotResult& result) override { ended.push_back(result.core); }
};

TEST(CoreCycle, EachSlotsWorkersRanOnlyOnTheirPinnedProcessors) {
  Machine machine = this_machine();
  // The snapshot is dereferenced below, so the test has to stop here when there is none.
  ASSERT_NE(machine.watch.snapshot, nullptr);
  CycleRequest request;
  request.seconds = 2;
  request.workload = cores::CoreWorkload::both;
  request.cores = usable_cores(machine.topology, 3);
  std::atomic<bool> cancel{false};
  Seen seen;
  const auto result = cores::run_cycle(request, machine.topology, *machine.watch.snapshot,
                                       machine.watch.components.get(), cancel, &seen);
  ASSERT_EQ(result.slots.size(), request.cores.size());
  EXPECT_EQ(seen.started, seen.ended);
  for (const auto& slot : result.slots) {
    EXPECT_EQ(slot.verdict, Verdict::passed) << slot.core << ": " << slot.detail.value_or("");
    // One worker per core is expected here, hence one pinned processor. The observed list must
    // then equal it: a worker seen on any other processor would make the two differ.
    ASSERT_EQ(slot.pinned.size(), 1u);
    EXPECT_EQ(slot.observed, slot.pinned) << slot.core;
    // The workload `both` gives two parts in a fixed order, cpu and then linpack, which the two
    // indexed checks rely on.
    ASSERT_EQ(slot.parts.size(), 2u);
    EXPECT_EQ(slot.parts[0].outcome.row.configuration.kind, Kind::cpu);
    EXPECT_EQ(slot.parts[1].outcome.row.configuration.kind, Kind::linpack);
    for (const auto& part : slot.parts) {
      EXPECT_EQ(part.observed, slot.pinned);
      EXPECT_GT(part.outcome.row.verified_work, 0u);
      // A ratio is expected even on a machine with one usable core, where the median of the group
      // is the core's own rate.
      ASSERT_TRUE(part.rate_ratio.has_value());
    }
  }
  // 130 is the status to give for an interrupted cycle. This one was not cancelled, so the result
  // is 0.
  EXPECT_EQ(cores::exit_status(result, 130), 0);
  EXPECT_TRUE(cores::failure_lines(result).empty());
}

TEST(CoreCycle, AFaultInOneCoresWorkerFailsThatCoreAloneAndTheCycleGoesOn) {
  Machine machine = this_machine();
  ASSERT_NE(machine.watch.snapshot, nullptr);
  CycleRequest request;
  request.seconds = 1;
  // With three cores, round 1 gives 3 slots and round 2 gives 2, which is 2 * 3 - 1 = 5.
  request.rounds = 2;
  request.workload = cores::CoreWorkload::cpu;
  // The core order puts the faulty core second in the round, which the stop_on_error part below
  // counts on.
  request.order = cores::Order::sequential;
  request.cores = usable_cores(machine.topology, 3);
  // One core must fail while another passes, so the test needs at least two usable cores.
  ASSERT_GE(request.cores.size(), 2u);
  const std::size_t faulty = request.cores[1];
  ExecuteFaults faults;
  // One more than the real constant is enough to make the worker's calculation come out wrong.
  // CoreFault below ties these faults to one core.
  faults.faults.cpu_inverse_addend = workload::cpu_inverse_addend + 1;
  std::atomic<bool> cancel{false};
  const auto result =
      cores::run_cycle(request, machine.topology, *machine.watch.snapshot, machine.watch.components.get(), cancel,
                       nullptr, cores::CoreFault{faulty, &faults});
  // Round 1 tests every core; round 2 leaves the failed one out.
  ASSERT_EQ(result.slots.size(), 2 * request.cores.size() - 1);
  for (const auto& slot : result.slots) {
    if (slot.core != faulty) {
      EXPECT_EQ(slot.verdict, Verdict::passed) << slot.core;
      continue;
    }
    // A slot of the faulty core in round 2 would fail here, even if the total count happened to
    // match.
    EXPECT_EQ(slot.round, 1u);
    EXPECT_EQ(slot.verdict, Verdict::failed);
    const auto& failure = slot.parts.at(0).outcome.facts.failure;
    ASSERT_TRUE(failure.has_value());
    // The failure must name the processor the worker was pinned to, so that the error can be
    // traced to its core.
    EXPECT_EQ(failure->logical_processor, slot.pinned.at(0));
  }
  EXPECT_EQ(result.failed_cores, std::vector<std::size_t>{faulty});
  EXPECT_EQ(cores::exit_status(result, 130), 1);
  const auto lines = cores::failure_lines(result);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], cores::core_words(faulty, machine.topology.cores[faulty].processors) + " : erreur de calcul");

  // The same request is run again with one change. The first core passes, the second fails and the
  // cycle ends there, so 2 slots remain however many cores and rounds were asked.
  request.stop_on_error = true;
  const auto stopped =
      cores::run_cycle(request, machine.topology, *machine.watch.snapshot, machine.watch.components.get(), cancel,
                       nullptr, cores::CoreFault{faulty, &faults});
  ASSERT_EQ(stopped.slots.size(), 2u);
  EXPECT_TRUE(stopped.stopped_on_error);
  EXPECT_EQ(stopped.slots.back().core, faulty);
  EXPECT_EQ(stopped.slots.back().verdict, Verdict::failed);
}

TEST(CoreCycle, ACancelledCycleEndsWithTheInterruptStatus) {
  Machine machine = this_machine();
  CycleRequest request;
  request.seconds = 1;
  request.cores = usable_cores(machine.topology, 2);
  // Set before the call, so the cycle meets the cancellation from its start and the test does not
  // depend on timing.
  std::atomic<bool> cancel{true};
  const auto result = cores::run_cycle(request, machine.topology, *machine.watch.snapshot,
                                       machine.watch.components.get(), cancel, nullptr);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(cores::exit_status(result, 130), 130);
}

// Builds a slot with a single measured part, holding just what the comparison needs: round, kind
// of core, workload, status and rate. The slot's own verdict keeps its default.
cores::SlotResult slot(std::size_t round, std::size_t core, platform::CoreKind kind, Kind part, double rate,
                       Status status = Status::passed) {
  cores::SlotResult result;
  result.round = round;
  result.core = core;
  result.kind = kind;
  cores::PartResult measured;
  measured.outcome.row.configuration.kind = part;
  measured.outcome.row.status = status;
  measured.outcome.row.work_per_second = rate;
  result.parts.push_back(measured);
  return result;
}

// Each core against the median of its round, workload and kind: efficient cores
// are not slow performance cores, and a failed part takes no part in the
// median.
TEST(CoreCycle, RatesAreComparedWithinTheirRoundWorkloadAndKind) {
  using platform::CoreKind;
  // The passed performance rates of round 1 are 84, 100 and 104, median 100. Counting the failed
  // part's rate of 1 would move the median to (84 + 100) / 2 = 92 and change all three ratios.
  std::vector<cores::SlotResult> slots = {
      slot(1, 0, CoreKind::performance, Kind::cpu, 100),
      slot(1, 1, CoreKind::performance, Kind::cpu, 104),
      slot(1, 2, CoreKind::performance, Kind::cpu, 84),  // 84 / 100 = 0.84
      slot(1, 3, CoreKind::performance, Kind::cpu, 1, Status::failed),
      slot(1, 4, CoreKind::efficient, Kind::cpu, 50),
      slot(1, 5, CoreKind::efficient, Kind::cpu, 43),  // 43 / 46.5 = 0.925
      slot(1, 0, CoreKind::performance, Kind::linpack, 10),
      slot(2, 0, CoreKind::performance, Kind::cpu, 60),
      slot(2, 1, CoreKind::performance, Kind::cpu, 60),
  };
  cores::compare_rates(slots);
  struct Expected {
    std::optional<double> ratio;
    bool slower;
  };
  // In the order of `slots`. 0.84 is flagged as slower and 43 / 46.5, about 0.925, is not, so the
  // limit lies somewhere between the two. The lone linpack slot is its own median, hence 1.0.
  const Expected expected[] = {{1.0, false},          {1.04, false},      {0.84, true},
                               {std::nullopt, false}, {50 / 46.5, false}, {43 / 46.5, false},
                               {1.0, false},          {1.0, false},       {1.0, false}};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto& part = slots[i].parts[0];
    EXPECT_EQ(part.slower, expected[i].slower) << i;
    // Must hold before the next line, which dereferences both optionals after testing just one of
    // them.
    ASSERT_EQ(part.rate_ratio.has_value(), expected[i].ratio.has_value()) << i;
    if (part.rate_ratio) EXPECT_NEAR(*part.rate_ratio, *expected[i].ratio, 1e-9) << i;
  }
}

}  // namespace
}  // namespace zirtavo::testing
