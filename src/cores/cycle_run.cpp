/*
 * Runs the per-core cycle: run_cycle plans the slots, goes through them round by round, and
 * run_slot runs one slot's tests through the driver with the workers pinned to that core. Each
 * test's status, together with where its workers were seen, becomes a verdict, and that verdict
 * decides whether the core is tried again and whether the cycle goes on. The listener hears of
 * slots and parts as they start and end, and the rates are compared once the loops are over.
 */
#include <algorithm>
#include <memory>

#include "cores/core_cycle.hpp"
#include "driver/driver.hpp"
#include "driver/execute_faults.hpp"

// The cycle itself, over the driver's execution: apart from the rest of the cycle's code, which
// the dashboard's request pipeline uses without running anything.

namespace zirtavo::cores {

namespace {

// An empty `observed` counts as within, so a lack of sightings does not accuse a worker. Seen on
// {2, 3} while pinned to {2} gives false.
bool within(const std::vector<std::uint32_t>& observed, const std::vector<std::uint32_t>& pinned) {
  return std::all_of(observed.begin(), observed.end(),
                     [&pinned](std::uint32_t p) { return std::find(pinned.begin(), pinned.end(), p) != pinned.end(); });
}

std::vector<std::uint32_t> merged(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  // std::unique drops only neighbouring duplicates, so the sort must come first: {3, 1} and {1, 2}
  // give {1, 2, 3}.
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

// Both a test that could not run and a refused configuration become `unavailable`, the verdict
// that makes run_cycle end.
Verdict verdict_of(Status status) {
  switch (status) {
    case Status::passed:
      return Verdict::passed;
    case Status::failed:
      return Verdict::failed;
    case Status::cancelled:
      return Verdict::cancelled;
    case Status::temperature_limit:
      return Verdict::temperature_limit;
    case Status::insufficient_work:
      return Verdict::insufficient_work;
    case Status::unavailable:
    case Status::configuration:
      return Verdict::unavailable;
  }
  return Verdict::unavailable;
}

// Runs the slot's tests in turn and stops at the first that does not pass, whose verdict becomes
// the slot's. `part_index` belongs to the caller and grows with each test started, so the listener
// can tell parts apart across slots and rounds.
SlotResult run_slot(std::size_t round, const Slot& slot, const platform::CpuTopology& topology,
                    const CycleRequest& request, platform::SystemSnapshot& snapshot,
                    platform::ComponentList* components, const std::atomic<bool>& cancel, const ExecuteFaults& faults,
                    CycleListener* listener, std::size_t& part_index) {
  SlotResult result;
  result.round = round;
  result.core = slot.core;
  result.kind = topology.cores.at(slot.core).kind;
  result.processors = topology.cores.at(slot.core).processors;
  result.pinned = slot.pinned;
  for (const Test& test : slot_tests(request, slot)) {
    // One worker per pinned processor, each held to its own.
    std::vector<std::vector<std::uint32_t>> sets;
    // Pinned to {4, 5}, this gives the sets {4} and {5}: two workers that cannot trade places.
    for (const std::uint32_t processor : slot.pinned) sets.push_back({processor});
    auto placement = std::make_shared<WorkerPlacement>(std::move(sets));

    PartResult part;
    // The snapshot's frequencies were refreshed by the sample just taken. FIXME: the snapshot lists
    // the processors it found in order, which is the system's numbering unless some are offline.
    const std::size_t index = part_index++;
    // Holds `part` by reference, so it must not be kept beyond this turn of the loop.
    const SampleObserver observer = [&snapshot, &part, &slot, listener, index, kind = test.kind](const Sample& sample,
                                                                                                   bool kept) {
      if (listener != nullptr) listener->sample_taken(index, kind, sample, kept);
      const auto& processors = snapshot.processors();
      for (const std::uint32_t processor : slot.pinned) {
        // A frequency of 0 is taken as no reading, so `highest_mhz` stays empty instead of showing
        // 0 MHz.
        if (processor >= processors.size() || processors[processor].frequency_mhz == 0) continue;
        part.highest_mhz = std::max(part.highest_mhz.value_or(0), processors[processor].frequency_mhz);
      }
    };
    if (listener != nullptr) listener->part_started(index, test);
    part.outcome =
        execute_placed_with_faults(test, snapshot, components, cancel, slot.pinned.size(), observer, placement, faults);
    if (listener != nullptr) listener->part_ended(index, part.outcome);
    // The sightings are read once the driver has returned, after it joined the workload thread.
    for (std::size_t worker = 0; worker < placement->workers(); ++worker) {
      part.observed = merged(std::move(part.observed), placement->observed(worker));
    }
    result.observed = merged(std::move(result.observed), part.observed);
    if (part.highest_mhz) result.highest_mhz = std::max(result.highest_mhz.value_or(0), *part.highest_mhz);
    if (const auto& t = part.outcome.facts.max_cpu_temperature_c) {
      if (!result.max_cpu_temperature_c || *t > *result.max_cpu_temperature_c) result.max_cpu_temperature_c = t;
    }

    const ResultRow& row = part.outcome.row;
    Verdict verdict = verdict_of(row.status);
    // A refused pin outranks the test's own status, even a failure: the work may have run on
    // another core, so this one must not be listed as failed.
    if (const auto pin = placement->pin_failure()) {
      verdict = Verdict::unavailable;
      result.detail = *pin;
    } else if (verdict == Verdict::passed && !within(part.observed, slot.pinned)) {
      // Only a pass is downgraded this way; a failed test keeps its verdict wherever it was seen.
      // This verdict does not end the cycle.
      verdict = Verdict::ran_elsewhere;
      result.detail = "Travail vu sur d'autres processeurs que ceux du cœur";
    } else if (verdict != Verdict::passed) {
      result.detail = row.detail;
    }
    // `row` refers into `part`, so it must not be read after this move.
    result.parts.push_back(std::move(part));
    if (verdict != Verdict::passed) {
      result.verdict = verdict;
      break;
    }
  }
  return result;
}

}  // namespace

CycleResult run_cycle(const CycleRequest& request, const platform::CpuTopology& topology,
                      platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                      const std::atomic<bool>& cancel, CycleListener* listener, std::optional<CoreFault> fault) {
  CycleResult result;
  result.plan = plan_cores(topology, PlanRequest{request.cores, request.order, request.threads});
  const ExecuteFaults none;
  bool stop = false;
  // Counts over the whole cycle, not per slot or round.
  std::size_t part_index = 0;
  for (std::size_t round = 1; round <= request.rounds && !stop; ++round) {
    for (const Slot& slot : result.plan.slots) {
      // A core that failed once is left out of the later rounds.
      if (std::find(result.failed_cores.begin(), result.failed_cores.end(), slot.core) != result.failed_cores.end()) {
        continue;
      }
      // Checked before slot_started, so the listener is not told of a slot that will not run.
      if (cancel.load()) {
        result.cancelled = true;
        stop = true;
        break;
      }
      if (listener != nullptr) listener->slot_started(round, slot, slot_tests(request, slot));
      const ExecuteFaults& faults = fault && fault->core == slot.core && fault->faults ? *fault->faults : none;
      SlotResult slot_result =
          run_slot(round, slot, topology, request, snapshot, components, cancel, faults, listener, part_index);
      if (listener != nullptr) listener->slot_ended(slot_result);
      const Verdict verdict = slot_result.verdict;
      result.slots.push_back(std::move(slot_result));
      if (verdict == Verdict::failed) {
        result.failed_cores.push_back(slot.core);
        if (request.stop_on_error) {
          result.stopped_on_error = true;
          // The break leaves only the round's slots; `stop` is what ends the outer loop.
          stop = true;
          break;
        }
      }
      // The flag is read again because a cancel can arrive after the slot's test has already
      // settled on another verdict.
      if (verdict == Verdict::cancelled || cancel.load()) {
        result.cancelled = true;
        stop = true;
        break;
      }
      // A slot that cannot run says the same of the next ones (no sensor for
      // --max-temp, a pinning the system refuses): the cycle ends there, as a
      // run's list does.
      if (verdict == Verdict::unavailable) {
        stop = true;
        break;
      }
    }
  }
  // Also reached when the cycle stopped early, over the slots recorded until then.
  compare_rates(result.slots);
  return result;
}

}  // namespace zirtavo::cores
