// The self-test's time on this machine: each verifier's pair of runs (one clean second, then the
// run with its injected fault until detection) and the whole self-test, through the real driver
// on the real machine. The clean second is fixed; what varies is how long a fault takes to be
// found and how long each workload takes to prepare and to end.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "driver/monitor.hpp"
#include "selftest/selftest.hpp"
#include "platform/files.hpp"

namespace {

using namespace zirtavo;

void run(benchmark::State& state, std::vector<Verifier> verifiers) {
  auto opened = monitor();
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  SelfTestOptions options;
  options.verifiers = std::move(verifiers);
  options.available_threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<bool> cancel{false};
  SelfTestResult result;
  for (auto _ : state) {
    result = run_selftest(options, *opened->snapshot, cancel);
  }
  std::uint64_t detection = 0;
  for (const VerifierProof& proof : result.verifiers) {
    if (proof.proof == Proof::failed) state.SkipWithError(("failed: " + std::string(json_name(proof.verifier))).c_str());
    detection += proof.detection_ms.value_or(0);
  }
  state.counters["detection_ms"] = static_cast<double>(detection);
  state.counters["elapsed_ms"] = static_cast<double>(result.elapsed_ms);
}

void BM_SelfTestPair(benchmark::State& state) {
  run(state, {all_verifiers[static_cast<std::size_t>(state.range(0))]});
  state.SetLabel(std::string(json_name(all_verifiers[static_cast<std::size_t>(state.range(0))])));
}
BENCHMARK(BM_SelfTestPair)->DenseRange(0, all_verifiers.size() - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SelfTestWhole(benchmark::State& state) {
  run(state, {all_verifiers.begin(), all_verifiers.end()});
}
BENCHMARK(BM_SelfTestWhole)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
