// Disk health: the parsers and the verdict against their 5 µs-per-page goal (an NVMe health page
// built with every field set; the SMART data, thresholds and IDENTIFY sectors of a real drive),
// and the reading of every disk of this machine (the ioctl round trips, each disk at once) against
// the 50 ms goal for four disks. This machine's disks may answer nothing (a virtual disk):
// bench/disk_health_vm.sh runs the same program in the test machine of tests/vm/, on two NVMe
// controllers and two SATA disks.
//
// Usage: disk_health_bench [--benchmark_format=json]

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "hardware/smart_health.hpp"
#include "platform/disk_health.hpp"
#include "platform/hardware_sources.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes nvme_page() {
  Bytes page(512, 0);
  for (std::size_t i = 0; i < 232; ++i) page[i] = static_cast<std::uint8_t>(i * 37 + 11);
  page[0] = 0x05;
  return page;
}

// The drive's IDENTIFY, SMART data and thresholds sectors (tests/fixtures/smart/ata/SOURCES.txt).
std::vector<Bytes> ata_sectors() {
  std::ifstream in(std::string(ZIRTAVO_FIXTURES) + "/smart/ata/INTEL_SSDSA2CW120G3--4PC10302", std::ios::binary);
  const Bytes dump{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Bytes> sectors;
  for (std::size_t at = 0; at + 8 <= dump.size();) {
    const std::size_t length = (std::size_t{dump[at + 4]} << 24) | (dump[at + 5] << 16) | (dump[at + 6] << 8) | dump[at + 7];
    if (length == 512) sectors.emplace_back(dump.begin() + at + 8, dump.begin() + at + 8 + 512);
    at += 8 + length;
  }
  return sectors;  // IDFY, SMDT, SMTH
}

void ParseAndJudgeNvmePage(benchmark::State& state) {
  const auto page = nvme_page();
  for (auto _ : state) {
    auto health = zirtavo::hardware::disk_health(*zirtavo::hardware::parse_nvme_health(page));
    benchmark::DoNotOptimize(health);
  }
}
BENCHMARK(ParseAndJudgeNvmePage)->Unit(benchmark::kMicrosecond);

void ParseAndJudgeAtaSectors(benchmark::State& state) {
  const auto sectors = ata_sectors();
  if (sectors.size() != 3) {
    state.SkipWithError("the ATA dump is missing");
    return;
  }
  std::size_t attributes = 0;
  for (auto _ : state) {
    auto parsed = zirtavo::hardware::parse_ata_health(sectors[1], std::span<const std::uint8_t>(sectors[2]),
                                                      zirtavo::hardware::AtaStatusRegisters{0x4F, 0xC2},
                                                      std::span<const std::uint8_t>(sectors[0]));
    attributes = parsed->attributes.size();
    auto health = zirtavo::hardware::disk_health(*parsed);
    benchmark::DoNotOptimize(health);
  }
  state.counters["attributes"] = static_cast<double>(attributes);
}
BENCHMARK(ParseAndJudgeAtaSectors)->Unit(benchmark::kMicrosecond);

void ReadEveryDisk(benchmark::State& state) {
  const auto drives = zirtavo::platform::open_hardware_sources()->drives();
  std::size_t read = 0;
  for (auto _ : state) {
    const auto bytes = zirtavo::platform::read_disk_health(drives);
    read = 0;
    for (const auto& b : bytes) read += b.protocol.empty() ? 0 : 1;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["disks"] = static_cast<double>(drives.size());
  state.counters["records_read"] = static_cast<double>(read);
}
BENCHMARK(ReadEveryDisk)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
