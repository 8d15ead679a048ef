// The hardware-error watch's cost per sample over a /sys tree of 200 PCI devices with AER
// counters (8 of them root ports) and 8 EDAC memory controllers of 4 modules each (made under the temporary folder in
// the kernel's formats), against the goal of less than 1 ms of processor time per sample; and
// the kernel log's batching of 100 records of real lines.
//
// Usage: hardware_errors_bench [--benchmark_format=json]

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "hardware/error_records.hpp"
#include "platform/hardware_errors.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A tree of 200 PCI devices and 8 memory controllers, removed with the object.
class Tree {
 public:
  Tree() : root_(fs::temp_directory_path() / ("zirtavo-bench-errors-" + std::to_string(::getpid()))) {
    const std::string correctable =
        "RxErr 0\nBadTLP 0\nBadDLLP 0\nRollover 0\nTimeout 0\nNonFatalErr 0\n"
        "CorrIntErr 0\nHeaderOF 0\nTOTAL_ERR_COR 0\n";
    const std::string uncorrectable =
        "Undefined 0\nDLP 0\nSDES 0\nTLP 0\nFCP 0\nCmpltTO 0\nCmpltAbrt 0\nUnxCmplt 0\n"
        "RxOF 0\nMalfTLP 0\nECRC 0\nUnsupReq 0\nACSViol 0\nUncorrIntErr 0\nBlockedTLP 0\n";
    for (int device = 0; device < 200; ++device) {
      char address[16];
      std::snprintf(address, sizeof address, "0000:%02x:%02x.%d", device / 32, device % 32, 0);
      const auto dir = root_ / "sys/bus/pci/devices" / address;
      write(dir / "aer_dev_correctable", correctable);
      write(dir / "aer_dev_nonfatal", uncorrectable + "TOTAL_ERR_NONFATAL 0\n");
      write(dir / "aer_dev_fatal", uncorrectable + "TOTAL_ERR_FATAL 0\n");
      if (device % 25 == 0) {  // 8 root ports, which also count what is reported to them
        for (const char* name :
             {"aer_rootport_total_err_cor", "aer_rootport_total_err_nonfatal", "aer_rootport_total_err_fatal"})
          write(dir / name, "0\n");
      }
      write(dir / "vendor", "0x8086\n");
      write(dir / "device", "0x9d15\n");
    }
    for (int mc = 0; mc < 8; ++mc) {
      const auto dir = root_ / "sys/devices/system/edac/mc" / ("mc" + std::to_string(mc));
      write(dir / "ce_count", "0\n");
      write(dir / "ue_count", "0\n");
      for (int dimm = 0; dimm < 4; ++dimm) {
        const auto module = dir / ("dimm" + std::to_string(dimm));
        write(module / "dimm_ce_count", "0\n");
        write(module / "dimm_ue_count", "0\n");
        write(module / "dimm_label",
              "CPU_SrcID#0_MC#" + std::to_string(mc) + "_Chan#" + std::to_string(dimm) + "_DIMM#0\n");
      }
    }
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

double process_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One sample of the whole watch: the kernel log (none under the tree), the counter files read on
// the worker within the deadline (totals every time, the devices' own in turn), the rises compared. The counter reports
// the processor time of every thread of the process per sample, the figure the goal is about.
void WatchSample(benchmark::State& state) {
  static Tree tree;
  zirtavo::hardware::ErrorWatch watch(zirtavo::platform::open_hardware_error_sources(tree.root()));
  const double start = process_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(watch.sample());
  state.counters["cpu_ms_per_sample"] = (process_seconds() - start) * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(WatchSample)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The kernel log's records of a busy second: 100 records of real error lines parsed and batched.
void KernelLogBatch(benchmark::State& state) {
  std::vector<std::string> records;
  std::ifstream table(std::string(ZIRTAVO_FIXTURES) + "/hardware-errors/kernel-lines.txt");
  std::string row;
  while (std::getline(table, row) && records.size() < 100) {
    const auto tab = row.find('\t');
    if (tab == std::string::npos) continue;
    records.push_back("4," + std::to_string(records.size()) + ",5000000,-;" + row.substr(tab + 1) + "\n");
  }
  while (records.size() < 100) records.push_back(records[records.size() % 60]);
  for (auto _ : state) {
    zirtavo::hardware::KernelLogEvents events;
    for (const auto& record : records) {
      if (auto parsed = zirtavo::hardware::parse_kernel_record(record)) events.add(*parsed);
    }
    benchmark::DoNotOptimize(events.take());
  }
}
BENCHMARK(KernelLogBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
