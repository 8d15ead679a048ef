// The cost of describing the machine (what `info` does after start-up) and of one monitor
// sample. A sample is taken once a second, so its CPU time per call, as a share of one
// second, is the share of one core that watching the machine costs: the counter
// "core_percent_at_1hz" reports it directly (with SI prefixes: "4.1m" is 0.0041 %).

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "driver/machine_inventory.hpp"
#include "driver/monitor.hpp"

namespace {

using namespace zirtavo;

// The CPU time of one iteration, in seconds, times 100.
benchmark::Counter core_percent_at_1hz() {
  return benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Monitor open_monitor(const std::filesystem::path& root) {
  auto opened = monitor(root);
  if (!opened) throw std::runtime_error(opened.error());
  return std::move(*opened);
}

// A copy of a fixture tree whose PCI id database is the system's whole file, so naming the
// cards costs what it costs on a real desktop.
class DesktopTree {
 public:
  explicit DesktopTree(const std::string& machine) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zirtavo-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::copy(std::filesystem::path(ZIRTAVO_FIXTURES) / machine, root_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::filesystem::remove(root_ / "usr/share/misc/pci.ids");
    std::filesystem::create_symlink("/usr/share/misc/pci.ids", root_ / "usr/share/misc/pci.ids");
  }
  DesktopTree(const DesktopTree&) = delete;
  DesktopTree& operator=(const DesktopTree&) = delete;
  ~DesktopTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Everything `info` does on this machine: open the monitor, take the inventory, write the JSON.
void BM_InfoThisMachine(benchmark::State& state) {
  for (auto _ : state) {
    Monitor opened = open_monitor("/");
    const Host host = inventory(*opened.snapshot, opened.components.get());
    benchmark::DoNotOptimize(json::dump(to_json(host), json::Layout::indented));
  }
}
BENCHMARK(BM_InfoThisMachine)->Unit(benchmark::kMillisecond);

// The same over desktop trees with sensors and graphics cards named from the full database.
void BM_InfoDesktop(benchmark::State& state, const std::string& machine) {
  const DesktopTree tree(machine);
  for (auto _ : state) {
    Monitor opened = open_monitor(tree.root());
    const auto facts = platform::open_host_facts(tree.root());
    const Host host = inventory(*facts, *opened.snapshot, opened.components.get());
    benchmark::DoNotOptimize(json::dump(to_json(host), json::Layout::indented));
  }
}
BENCHMARK_CAPTURE(BM_InfoDesktop, intel, std::string("intel-desktop"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InfoDesktop, amd, std::string("amd-desktop"))->Unit(benchmark::kMillisecond);

void BM_SampleThisMachine(benchmark::State& state) {
  Monitor opened = open_monitor("/");
  const WorkControl control;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sample(*opened.snapshot, opened.components.get(), start, control));
  }
  state.counters["core_percent_at_1hz"] = core_percent_at_1hz();
}
BENCHMARK(BM_SampleThisMachine)->Unit(benchmark::kMicrosecond);

// A twelve-thread desktop with twelve temperature inputs.
void BM_SampleAmdDesktop(benchmark::State& state) {
  const DesktopTree tree("amd-desktop");
  Monitor opened = open_monitor(tree.root());
  const WorkControl control;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sample(*opened.snapshot, opened.components.get(), start, control));
  }
  state.counters["core_percent_at_1hz"] = core_percent_at_1hz();
}
BENCHMARK(BM_SampleAmdDesktop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
