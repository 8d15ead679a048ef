// Memory test throughput on one thread with a 128 MiB buffer, against the machine's
// write-then-read limit measured in the same process on a buffer from the same allocator: one
// memset pass and one read pass, which is the least traffic a verified byte can cost.

#include <chrono>
#include <cstring>
#include <thread>

#include <benchmark/benchmark.h>

#include "workload/memory.hpp"
#include "workload/pattern.hpp"

namespace {

using namespace zirtavo;
using namespace zirtavo::workload;

constexpr std::uint64_t buffer_mib = 128;

// Verified bytes per second of the real run loop, stopped after four full passes.
void BM_MemoryWorkload(benchmark::State& state) {
  std::uint64_t verified = 0;
  for (auto _ : state) {
    auto buffer = MemoryBuffer::reserve(buffer_mib);
    WorkControl control;
    const std::uint64_t target = 4 * buffer_mib * bytes_per_mib;
    std::thread stopper([&control, target] {
      while (control.verified.load(std::memory_order_relaxed) < target) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      control.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    if (!memory(std::move(*buffer), control)) state.SkipWithError("verification failed");
    const auto end = std::chrono::steady_clock::now();
    stopper.join();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    verified += control.verified.load();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(verified));
}
BENCHMARK(BM_MemoryWorkload)->Iterations(5)->UseManualTime();

void BM_MemsetThenRead(benchmark::State& state) {
  auto buffer = MemoryBuffer::reserve(buffer_mib);
  auto words = buffer->words();
  for (auto _ : state) {
    std::memset(words.data(), static_cast<int>(state.iterations() & 1), words.size_bytes());
    std::uint64_t sum = 0;
    for (std::uint64_t word : words) sum |= word;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size_bytes()));
}
BENCHMARK(BM_MemsetThenRead)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
