// The per-core cycle's costs on this machine, measured side by side in one run:
// - a pinned one-thread CPU slot's verified rate against the same workload unpinned, run in
//   alternation so that both see the same machine (counters "pinned_over_unpinned");
// - the idle time between two slots: a cycle's wall-clock time less the time its workloads ran,
//   per slot ("idle_ms_per_slot");
// - the whole cycle's overhead (topology, switching, sampling) against its planned time
//   ("overhead_fraction").

#include <atomic>
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "cores/core_cycle.hpp"
#include "driver/driver.hpp"
#include "driver/monitor.hpp"
#include "platform/cpu_topology.hpp"

namespace {

using namespace zirtavo;
using Clock = std::chrono::steady_clock;

Test cpu_test(std::uint64_t seconds) {
  Test test;
  test.kind = Kind::cpu;
  test.seconds = seconds;
  test.threads = 1;
  return test;
}

// Pinned and unpinned 2-second runs in turn; the counter is the ratio of the summed rates.
void PinnedAgainstUnpinned(benchmark::State& state) {
  auto opened = monitor();
  auto topology = platform::read_cpu_topology();
  if (!opened || !topology || topology->usable.empty()) {
    state.SkipWithError("no monitor or topology");
    return;
  }
  const std::uint32_t processor = topology->usable.back();
  std::atomic<bool> cancel{false};
  double pinned = 0;
  double unpinned = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    const auto run_pinned = [&] {
      auto placement = std::make_shared<WorkerPlacement>(std::vector<std::vector<std::uint32_t>>{{processor}});
      pinned += execute_placed(cpu_test(2), *opened->snapshot, opened->components.get(), cancel, 1, nullptr, placement)
                    .row.work_per_second;
    };
    const auto run_unpinned = [&] {
      unpinned += execute(cpu_test(2), *opened->snapshot, opened->components.get(), cancel, 1, nullptr).work_per_second;
    };
    // The order swaps every round, which cancels whatever the second run of a pair gains or loses.
    if (round++ % 2 == 0) {
      run_pinned();
      run_unpinned();
    } else {
      run_unpinned();
      run_pinned();
    }
  }
  state.counters["pinned_over_unpinned"] = unpinned > 0 ? pinned / unpinned : 0;
}
BENCHMARK(PinnedAgainstUnpinned)->Iterations(4)->Unit(benchmark::kSecond)->UseRealTime();

// A cycle of `state.range(0)` cores, one second each, from the topology read to the last slot.
void CycleOverhead(benchmark::State& state) {
  auto opened = monitor();
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  std::atomic<bool> cancel{false};
  double idle_ms = 0;
  double overhead = 0;
  std::size_t slots = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto topology = platform::read_cpu_topology();
    if (!topology) {
      state.SkipWithError(topology.error().c_str());
      return;
    }
    cores::CycleRequest request;
    request.seconds = 1;
    request.workload = cores::CoreWorkload::cpu;
    for (std::size_t core = 0; core < topology->cores.size() && request.cores.size() < std::size_t(state.range(0));
         ++core) {
      if (!cores::usable_processors(*topology, core).empty()) request.cores.push_back(core);
    }
    const auto result =
        cores::run_cycle(request, *topology, *opened->snapshot, opened->components.get(), cancel, nullptr);
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    double ran_ms = 0;
    for (const auto& slot : result.slots) {
      for (const auto& part : slot.parts) ran_ms += static_cast<double>(part.outcome.row.elapsed_ms);
    }
    const double planned_ms = 1000.0 * static_cast<double>(result.slots.size());
    idle_ms += wall_ms - ran_ms;
    overhead += (wall_ms - planned_ms) / planned_ms;
    slots += result.slots.size();
  }
  state.counters["idle_ms_per_slot"] = slots > 0 ? idle_ms / static_cast<double>(slots) : 0;
  state.counters["overhead_fraction"] = overhead / static_cast<double>(state.iterations());
}
BENCHMARK(CycleOverhead)->Arg(4)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
