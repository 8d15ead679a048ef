// Storage test throughput: verified bytes per second of the real run loop on a 64 MiB file in
// the directory given as the first argument (default /var/tmp), with the read pass coming from
// the device. bench/workloads.sh runs fio beside it on the same size and directory.

#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "workload/pattern.hpp"
#include "workload/storage.hpp"

namespace {

using namespace zirtavo;
using namespace zirtavo::workload;

std::string directory = "/var/tmp";
constexpr std::uint64_t file_mib = 64;

void BM_StorageWorkload(benchmark::State& state) {
  std::uint64_t verified = 0;
  for (auto _ : state) {
    auto test = StorageTest::prepare(directory, file_mib);
    if (!test) {
      state.SkipWithError(test.error().c_str());
      return;
    }
    WorkControl control;
    // Two full passes: write, flush, drop the cache, read back, twice.
    const std::uint64_t target = 2 * file_mib * bytes_per_mib;
    std::thread stopper([&control, target] {
      while (control.verified.load(std::memory_order_relaxed) < target) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      control.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    if (auto outcome = storage(std::move(*test), control); !outcome) state.SkipWithError(outcome.error().c_str());
    const auto end = std::chrono::steady_clock::now();
    stopper.join();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    verified += control.verified.load();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(verified));
}
BENCHMARK(BM_StorageWorkload)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) directory = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
