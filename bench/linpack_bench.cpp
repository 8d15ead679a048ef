// LINPACK solutions per second: the worker's own loop (generate, solve, check) on one and two
// workers, and LAPACK's dgetrf + dgetrs from OpenBLAS on the same systems, one thread.
// OpenBLAS is loaded at run time, so the benchmark builds without it.

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "linpack/linpack.hpp"
#include "workload/workload.hpp"

namespace {

using namespace zirtavo;

void BM_LinpackSolve(benchmark::State& state) {
  auto system = linpack::System::reserve();
  linpack::Generator generator(0);
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    linpack::generate(generator, *system);
    auto solved = linpack::solve(*system, stop);
    if (!solved || !linpack::check_residual(*system)) state.SkipWithError("verification failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinpackSolve)->MinTime(2.0);

// The real worker harness for one second per iteration; items are verified solutions.
void BM_LinpackWorkers(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::uint64_t solutions = 0;
  for (auto _ : state) {
    auto workload = Workload::prepare(Kind::linpack, threads, std::nullopt, std::nullopt, 0);
    WorkControl control;
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&control] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      control.request_stop();
    });
    if (!Workload::execute(std::move(*workload), control)) state.SkipWithError("verification failed");
    stopper.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    solutions += control.verified.load();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(solutions));
}
BENCHMARK(BM_LinpackWorkers)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime();

using Getrf = void (*)(const int*, const int*, double*, const int*, int*, int*);
using Getrs = void (*)(const char*, const int*, const int*, const double*, const int*, const int*, double*,
                       const int*, int*);
using SetThreads = void (*)(int);

void BM_OpenblasDgesv(benchmark::State& state) {
  void* library = dlopen("libopenblas.so.0", RTLD_NOW);
  if (library == nullptr) {
    state.SkipWithError("libopenblas.so.0 not found: install libopenblas-dev");
    return;
  }
  auto getrf = reinterpret_cast<Getrf>(dlsym(library, "dgetrf_"));
  auto getrs = reinterpret_cast<Getrs>(dlsym(library, "dgetrs_"));
  auto set_threads = reinterpret_cast<SetThreads>(dlsym(library, "openblas_set_num_threads"));
  if (getrf == nullptr || getrs == nullptr || set_threads == nullptr) {
    state.SkipWithError("LAPACK symbols missing");
    return;
  }
  set_threads(1);
  // The worker's own systems. LAPACK is column-major, so the row-major matrix reads as A^T:
  // factor it and solve with the transpose, which solves A x = b, as dgesv would.
  constexpr std::size_t n = linpack::order;
  constexpr int systems = 16;
  auto system = linpack::System::reserve();
  linpack::Generator generator(0);
  std::vector<std::vector<double>> matrices, rights;
  for (int i = 0; i < systems; ++i) {
    linpack::generate(generator, *system);
    matrices.emplace_back(system->a().begin(), system->a().end());
    rights.emplace_back(system->b().begin(), system->b().end());
  }
  std::vector<double> work(n * n), x(n);
  std::vector<int> pivots(n);
  const int order = n, one = 1;
  const char transpose = 'T';
  int info = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), matrices[next].data(), n * n * sizeof(double));
    std::memcpy(x.data(), rights[next].data(), n * sizeof(double));
    getrf(&order, &order, work.data(), &order, pivots.data(), &info);
    getrs(&transpose, &order, &one, work.data(), &order, pivots.data(), x.data(), &order, &info);
    benchmark::DoNotOptimize(x.data());
    if (info != 0) state.SkipWithError("dgetrs failed");
    next = (next + 1) % systems;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenblasDgesv)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
