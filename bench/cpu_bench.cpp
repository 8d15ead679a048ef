// CPU batches per second on one thread, against the latency bound of the batch's two
// dependency chains measured here: the 8192 integer rounds alone and the 4096 floating-point
// steps alone, with the same optimisation barriers. The chains are independent, so a batch
// can take no less than the longer of the two.

#include <bit>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "workload/cpu.hpp"

namespace {

using namespace zirtavo::workload;

inline void keep(std::uint64_t& value) { asm volatile("" : "+r"(value)); }
inline void keep(double& value) { asm volatile("" : "+x"(value)); }

void BM_CpuBatch(benchmark::State& state) {
  std::uint64_t seed = 0;
  for (auto _ : state) {
    if (!cpu_batch_verifies(seed)) state.SkipWithError("verification failed");
    seed += cpu_multiplier;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CpuBatch)->MinTime(1.0);

void BM_IntegerChainAlone(benchmark::State& state) {
  std::uint64_t seed = 0;
  for (auto _ : state) {
    std::uint64_t x = seed;
    for (int round = 0; round < cpu_rounds; ++round) {
      x = std::rotl(x * cpu_multiplier + cpu_addend, 17);
      keep(x);
    }
    for (int round = 0; round < cpu_rounds; ++round) {
      x = std::rotl(x, 47) * cpu_inverse_multiplier + cpu_inverse_addend;
      keep(x);
    }
    benchmark::DoNotOptimize(x);
    seed += cpu_multiplier;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntegerChainAlone)->MinTime(1.0);

void BM_FloatChainAlone(benchmark::State& state) {
  std::uint64_t seed = 0;
  for (auto _ : state) {
    double v = static_cast<double>(seed & 0xFFFF);
    for (int step = 0; step < cpu_rounds; ++step) {
      v = (v + 0.25) + (v + 0.25) + 1.0;
      keep(v);
      v = v * 0.5 - 0.75;
      keep(v);
    }
    benchmark::DoNotOptimize(v);
    seed += cpu_multiplier;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatChainAlone)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
