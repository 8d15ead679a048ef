// The system snapshot on Windows: per-processor load from the idle, kernel and user times of
// NtQuerySystemInformation(SystemProcessorPerformanceInformation), clocks from
// CallNtPowerInformation(ProcessorInformation), the brand from CPUID and memory from
// GlobalMemoryStatusEx.

#include <windows.h>
#include <winternl.h>
#include <powrprof.h>

#include <algorithm>
#include <vector>

#include "platform/system.hpp"
#include "platform/windows/processor_brand.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

// The layout the kernel fills for SystemProcessorPerformanceInformation (8); winternl.h gives
// the class but not the record.
struct ProcessorTimes {
  LARGE_INTEGER idle;
  LARGE_INTEGER kernel;  // includes the idle time
  LARGE_INTEGER user;
  LARGE_INTEGER reserved1[2];
  ULONG reserved2;
};

// PROCESSOR_POWER_INFORMATION, which no mingw-w64 header declares.
struct ProcessorPower {
  ULONG number;
  ULONG max_mhz;
  ULONG current_mhz;
  ULONG mhz_limit;
  ULONG max_idle_state;
  ULONG current_idle_state;
};

// Totals that grow over time; a load figure needs the difference between two readings.
struct Ticks {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// A percentage from 0 to 100. Busy going from 100 to 175 while total goes from 400 to 700 is 75 of
// 300, so 25. A total that has not grown gives 0, which avoids both a division by zero and an
// unsigned wrap.
float usage_between(const Ticks& before, const Ticks& after) {
  if (after.total <= before.total) return 0;
  const std::uint64_t total = after.total - before.total;
  // The subtraction is unsigned and would wrap to a huge value if busy had gone back, so that case
  // counts as 0.
  const std::uint64_t busy = after.busy >= before.busy ? after.busy - before.busy : 0;
  return static_cast<float>(std::min<double>(100.0, 100.0 * static_cast<double>(busy) / static_cast<double>(total)));
}

std::size_t processor_count() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count == 0 ? 1 : count;
}

// Keeps the last values read, and the getters return them without asking the system. Each refresh
// replaces its own group of values, and a failed one leaves the old ones in place. The number of
// processors is fixed at construction and sizes every later query.
class WindowsSnapshot final : public SystemSnapshot {
 public:
  WindowsSnapshot() {
    const std::string brand = windows::processor_brand();
    processors_.resize(processor_count());
    for (auto& processor : processors_) processor.brand = brand;
    ticks_.resize(processors_.size());
    // The baseline for the first refresh_cpu_usage, which therefore measures the load since
    // construction.
    read_ticks(ticks_, total_ticks_);
  }

  void refresh_cpu_usage() override {
    std::vector<Ticks> now(processors_.size());
    Ticks total;
    // Reading into locals keeps the old baseline on failure, so the next successful refresh covers
    // the longer interval.
    if (!read_ticks(now, total)) return;
    for (std::size_t i = 0; i < processors_.size(); ++i) processors_[i].usage_percent = usage_between(ticks_[i], now[i]);
    global_usage_ = usage_between(total_ticks_, total);
    ticks_ = std::move(now);
    total_ticks_ = total;
  }

  void refresh_cpu_frequency() override {
    std::vector<ProcessorPower> power(processors_.size());
    const auto bytes = static_cast<ULONG>(power.size() * sizeof(ProcessorPower));
    // The result is an NTSTATUS, where 0 is success.
    if (CallNtPowerInformation(ProcessorInformation, nullptr, 0, power.data(), bytes) != 0) return;
    for (std::size_t i = 0; i < processors_.size(); ++i) processors_[i].frequency_mhz = power[i].current_mhz;
  }

  void refresh_memory() override {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless dwLength holds the size of the structure.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return;
    total_memory_ = status.ullTotalPhys;
    available_memory_ = status.ullAvailPhys;
  }

  float global_cpu_usage() const override { return global_usage_; }
  const std::vector<Processor>& processors() const override { return processors_; }
  std::uint64_t total_memory_bytes() const override { return total_memory_; }
  std::uint64_t available_memory_bytes() const override { return available_memory_; }

 private:
  // The times of every processor (in 100 ns units), and their sum.
  bool read_ticks(std::vector<Ticks>& out, Ticks& total) const {
    std::vector<ProcessorTimes> times(out.size());
    ULONG returned = 0;
    const NTSTATUS status =
        NtQuerySystemInformation(SystemProcessorPerformanceInformation, times.data(),
                                 static_cast<ULONG>(times.size() * sizeof(ProcessorTimes)), &returned);
    if (status < 0) return false;
    // `returned` counts bytes: 384 bytes of 48-byte records are 8 processors. Entries beyond the
    // filled ones keep the zeros they came with, which usage_between turns into a load of 0.
    const std::size_t filled = std::min(out.size(), returned / sizeof(ProcessorTimes));
    total = Ticks{};
    for (std::size_t i = 0; i < filled; ++i) {
      const auto idle = static_cast<std::uint64_t>(times[i].idle.QuadPart);
      // Kernel time already contains the idle time, so idle is not added again: idle 60, kernel 70
      // and user 30 give a total of 100, of which 40 is busy.
      const auto all = static_cast<std::uint64_t>(times[i].kernel.QuadPart + times[i].user.QuadPart);
      out[i].total = all;
      out[i].busy = all >= idle ? all - idle : 0;
      total.total += out[i].total;
      total.busy += out[i].busy;
    }
    return true;
  }

  std::vector<Processor> processors_;
  std::vector<Ticks> ticks_;
  Ticks total_ticks_;
  float global_usage_ = 0;
  std::uint64_t total_memory_ = 0;
  std::uint64_t available_memory_ = 0;
};

}  // namespace

// Windows keeps no system files to read, so `root` can only be this machine.
Result<std::unique_ptr<SystemSnapshot>> open_system_snapshot(const std::filesystem::path& root) {
  if (root != "/") return fail("The system snapshot of another root is not available on Windows");
  return std::unique_ptr<SystemSnapshot>(std::make_unique<WindowsSnapshot>());
}

}  // namespace zirtavo::platform
