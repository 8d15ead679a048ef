// The cost of one journal line made durable: a real sample line (every reading of this
// machine's monitor) built, appended, forced to the device and its file's name checked, as the
// journal does for every line, in a file on disk
// (/var/tmp unless the system's temporary folder is on a disk). The median and the 99th
// percentile of one line are reported as counters.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "journal/journal_writer.hpp"
#include "driver/monitor.hpp"
#include "platform/append_file.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "telemetry/telemetry.hpp"

namespace {

using namespace zirtavo;

void JournalLineWithFlush(benchmark::State& state) {
  auto opened = monitor();
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  Sample sample;
  sample.elapsed_ms = 123456;
  sample.cpu_percent = 99.5f;
  sample.available_memory_bytes = 4u << 30;
  sample.verified_work = 987654321;
  sample.measurements = telemetry::collect(*opened->snapshot, opened->components.get());
  const auto suffix = platform::random_alphanumeric(8);
  const std::filesystem::path path = platform::disk_temporary_directory() / ("zirtavo-journal-bench-" + *suffix + ".jsonl");
  auto file = platform::AppendFile::create_new(path);
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  std::vector<double> microseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string line = journal_sample_line(1, Kind::memory, sample, true, 1797000000000);
    if (!file->append(line) || !file->flush_data() || !file->check_name()) {
      state.SkipWithError("write, flush or name check failed");
      break;
    }
    microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (microseconds.empty()) return;
  std::sort(microseconds.begin(), microseconds.end());
  state.counters["median_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
  state.counters["line_bytes"] =
      static_cast<double>(journal_sample_line(1, Kind::memory, sample, true, 1797000000000).size());
}
BENCHMARK(JournalLineWithFlush)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
