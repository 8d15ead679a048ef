// The SMBIOS parser over a 64 KiB table made of real structures (the largest dump of the
// fixtures, repeated until 64 KiB, ended by an end-of-table structure), against the 1 ms goal;
// and the whole hardware record with its JSON text from the same table.
//
// Usage: smbios_bench [--benchmark_format=json]

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/json_text.hpp"
#include "hardware/hardware.hpp"

namespace {

// The structures of one dump without its end-of-table structure, repeated up to 64 KiB.
std::vector<std::uint8_t> table_of_64_kib() {
  std::ifstream in(std::string(ZIRTAVO_FIXTURES) + "/smbios/supermicro-x9dbl.bin", std::ios::binary);
  const std::vector<std::uint8_t> dump{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::uint8_t> structures(dump.begin() + 0x20, dump.end());
  // Drop the trailing end-of-table structure (type 127, 4 bytes, two NULs).
  if (structures.size() >= 6 && structures[structures.size() - 6] == 127) structures.resize(structures.size() - 6);
  std::vector<std::uint8_t> table;
  while (table.size() + structures.size() + 6 <= 64 * 1024) table.insert(table.end(), structures.begin(), structures.end());
  table.insert(table.end(), {127, 4, 0xFF, 0xFE, 0, 0});
  return table;
}

void ParseTable64KiB(benchmark::State& state) {
  const auto table = table_of_64_kib();
  std::size_t structures = 0;
  for (auto _ : state) {
    auto parsed = zirtavo::hardware::parse_table(table, {2, 7, 0});
    structures = parsed.structures;
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table.size()));
  state.counters["table_bytes"] = static_cast<double>(table.size());
  state.counters["structures"] = static_cast<double>(structures);
}
BENCHMARK(ParseTable64KiB)->Unit(benchmark::kMicrosecond);

void RecordAndJson64KiB(benchmark::State& state) {
  const auto table = table_of_64_kib();
  zirtavo::platform::FirmwareReading reading;
  reading.tables = zirtavo::platform::FirmwareTables{{}, 2, 7, 0, std::string(table.begin(), table.end())};
  for (auto _ : state) {
    const auto record = zirtavo::hardware::assemble(reading, {}, std::nullopt, "-", false);
    auto text = zirtavo::json::dump(zirtavo::hardware::to_json(record), zirtavo::json::Layout::indented);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(RecordAndJson64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
