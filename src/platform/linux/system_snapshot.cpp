// The system snapshot read from /proc and /sys: processors from /proc/cpuinfo, their load
// from the tick counters of /proc/stat, their clock from cpufreq (or /proc/cpuinfo when the
// kernel has no cpufreq driver, as in most virtual machines), and memory from /proc/meminfo.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/linux/system_files.hpp"
#include "platform/system.hpp"

namespace zirtavo::platform {

namespace {

using namespace linux_files;

// Tick counters of one "cpu" line of /proc/stat.
struct Ticks {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// One processor block of /proc/cpuinfo.
struct CpuInfoEntry {
  std::optional<std::uint64_t> number;
  std::string brand;
  std::optional<double> mhz;
};

// Splits "key\t\t: value" into its trimmed key and value.
std::pair<std::string_view, std::string_view> key_value(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return {trim(line), {}};
  return {trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

std::optional<double> parse_decimal(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::vector<CpuInfoEntry> parse_cpuinfo(std::string_view text) {
  std::vector<CpuInfoEntry> entries;
  for_each_line(text, [&](std::string_view line) {
    const auto [key, value] = key_value(line);
    if (key == "processor") {
      entries.emplace_back();
      entries.back().number = parse_unsigned(value);
      return;
    }
    if (entries.empty()) return;
    if (key == "model name") entries.back().brand = std::string(value);
    if (key == "cpu MHz") entries.back().mhz = parse_decimal(value);
  });
  return entries;
}

// Reads a "cpu" or "cpuN" line of /proc/stat: user nice system idle iowait irq softirq steal
// (guest time is already counted in user and nice). Idle and iowait are the idle ticks.
std::optional<Ticks> parse_ticks(std::string_view fields) {
  std::array<std::uint64_t, 8> values{};
  std::size_t count = 0;
  while (count < values.size()) {
    fields = trim(fields);
    if (fields.empty()) break;
    const auto end = fields.find(' ');
    const auto value = parse_unsigned(fields.substr(0, end));
    if (!value) return std::nullopt;
    values[count++] = *value;
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end);
  }
  // Kernels older than 2.6.11 had fewer columns; four is the least that makes sense.
  if (count < 4) return std::nullopt;
  Ticks ticks;
  for (std::size_t i = 0; i < count; ++i) ticks.total += values[i];
  ticks.busy = ticks.total - values[3] - values[4];
  return ticks;
}

// The global counters and the counters of each "cpuN" line, by N.
struct StatTicks {
  std::optional<Ticks> global;
  std::vector<std::pair<std::uint64_t, Ticks>> per_cpu;
};

StatTicks parse_stat(std::string_view text) {
  StatTicks stat;
  for_each_line(text, [&](std::string_view line) {
    if (line.substr(0, 3) != "cpu") return;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    const auto name = line.substr(3, space - 3);
    const auto ticks = parse_ticks(line.substr(space));
    if (!ticks) return;
    if (name.empty()) {
      stat.global = ticks;
    } else if (const auto number = parse_unsigned(name)) {
      stat.per_cpu.emplace_back(*number, *ticks);
    }
  });
  return stat;
}

// The load between two readings of the same counters, in percent.
struct LoadMeter {
  std::optional<Ticks> last;
  float percent = 0;

  void update(const Ticks& now) {
    // Counters that did not move (two refreshes within one tick) or went backwards (a
    // processor taken offline and back) teach nothing: keep the last figure.
    if (last && now.total > last->total && now.busy >= last->busy) {
      const auto busy = static_cast<double>(now.busy - last->busy);
      const auto total = static_cast<double>(now.total - last->total);
      percent = static_cast<float>(std::min(100.0, 100.0 * busy / total));
    }
    last = now;
  }
};

std::uint64_t round_mhz(double mhz) { return mhz > 0 ? static_cast<std::uint64_t>(std::llround(mhz)) : 0; }

class LinuxSystemSnapshot final : public SystemSnapshot {
 public:
  LinuxSystemSnapshot(std::filesystem::path root, std::vector<std::uint64_t> numbers,
                      std::vector<Processor> processors)
      : root_(std::move(root)),
        numbers_(std::move(numbers)),
        processors_(std::move(processors)),
        meters_(processors_.size()) {}

  void refresh_cpu_usage() override {
    const auto text = read_file(root_ / "proc/stat");
    if (!text) return;
    const StatTicks stat = parse_stat(*text);
    if (stat.global) global_.update(*stat.global);
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
      for (const auto& [number, ticks] : stat.per_cpu) {
        if (number != numbers_[i]) continue;
        meters_[i].update(ticks);
        break;
      }
      processors_[i].usage_percent = meters_[i].percent;
    }
  }

  void refresh_cpu_frequency() override {
    std::optional<std::vector<CpuInfoEntry>> cpuinfo;
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
      const auto cpufreq = root_ / ("sys/devices/system/cpu/cpu" + std::to_string(numbers_[i])) / "cpufreq";
      if (const auto line = read_line(cpufreq / "scaling_cur_freq")) {
        if (const auto khz = parse_unsigned(*line)) {
          processors_[i].frequency_mhz = round_mhz(static_cast<double>(*khz) / 1000.0);
          continue;
        }
      }
      // Without cpufreq the kernel still estimates each processor's clock in /proc/cpuinfo.
      if (!cpuinfo) {
        const auto text = read_file(root_ / "proc/cpuinfo");
        cpuinfo = text ? parse_cpuinfo(*text) : std::vector<CpuInfoEntry>{};
      }
      processors_[i].frequency_mhz = 0;
      for (const auto& entry : *cpuinfo) {
        if (entry.number != numbers_[i]) continue;
        if (entry.mhz) processors_[i].frequency_mhz = round_mhz(*entry.mhz);
        break;
      }
    }
  }

  void refresh_memory() override {
    const auto text = read_file(root_ / "proc/meminfo");
    if (!text) return;
    std::optional<std::uint64_t> total, available, free;
    for_each_line(*text, [&](std::string_view line) {
      const auto [key, value] = key_value(line);
      std::string_view digits = value;
      if (digits.size() > 3 && digits.substr(digits.size() - 3) == " kB") digits.remove_suffix(3);
      const auto kib = parse_unsigned(trim(digits));
      if (!kib) return;
      if (key == "MemTotal") total = *kib * 1024;
      if (key == "MemAvailable") available = *kib * 1024;
      if (key == "MemFree") free = *kib * 1024;
    });
    if (total) total_ = *total;
    // Kernels before 3.14 have no MemAvailable; free memory is the closest figure they give.
    if (available) {
      available_ = *available;
    } else if (free) {
      available_ = *free;
    }
  }

  float global_cpu_usage() const override { return global_.percent; }
  const std::vector<Processor>& processors() const override { return processors_; }
  std::uint64_t total_memory_bytes() const override { return total_; }
  std::uint64_t available_memory_bytes() const override { return available_; }

 private:
  std::filesystem::path root_;
  std::vector<std::uint64_t> numbers_;  // the kernel's number of each processor, as in "cpuN"
  std::vector<Processor> processors_;
  std::vector<LoadMeter> meters_;
  LoadMeter global_;
  std::uint64_t total_ = 0;
  std::uint64_t available_ = 0;
};

}  // namespace

Result<std::unique_ptr<SystemSnapshot>> open_system_snapshot(const std::filesystem::path& root) {
  const auto stat_path = root / "proc/stat";
  const auto stat_text = read_file(stat_path);
  if (!stat_text) {
    return fail("cannot read " + stat_path.string() + ": " + std::system_category().message(stat_text.error()));
  }
  const StatTicks stat = parse_stat(*stat_text);
  if (!stat.global) return fail("cannot read " + stat_path.string() + ": no processor counters");

  std::vector<std::uint64_t> numbers;
  std::vector<Processor> processors;
  const auto cpuinfo = read_file(root / "proc/cpuinfo");
  if (cpuinfo) {
    for (const auto& entry : parse_cpuinfo(*cpuinfo)) {
      if (!entry.number) continue;
      numbers.push_back(*entry.number);
      processors.push_back(Processor{entry.brand, 0, 0});
    }
  }
  // Without a readable /proc/cpuinfo the processors are still known by their counters.
  if (numbers.empty()) {
    for (const auto& [number, ticks] : stat.per_cpu) {
      numbers.push_back(number);
      processors.push_back(Processor{});
    }
  }
  return std::make_unique<LinuxSystemSnapshot>(root, std::move(numbers), std::move(processors));
}

}  // namespace zirtavo::platform
