// Writing the printable HTML report of a one-hour check on a 32-logical-processor machine:
// three tests of 20 minutes, 3,600 kept samples in all, each with 45 readings (load,
// temperature, memory, clock, 32 cores, 8 temperature components) that move every second.
// Reports the time per page and, as counters, the page's size and the number of readings.
// The first benchmark computes the report's id (the JSON text and its SHA-256) as the command
// line's writer does; the second is given the id, as a caller that already holds the JSON.

#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

#include "report/html/html_report.hpp"

namespace {

zirtavo::RunRecord hour_long_check() {
  using namespace zirtavo;
  RunRecord record;
  Report& report = record.report;
  report.tool_version = "bench";
  report.host.os = "Debian GNU/Linux 12";
  report.host.machine = "banc-32";
  report.host.processor = "Benchmark processor";
  report.host.logical_processors = 32;
  report.host.total_memory_bytes = 34359738368;
  record.command = RunCommand::check;
  const Kind kinds[] = {Kind::cpu, Kind::memory, Kind::storage};
  std::uint64_t tick = 0;
  for (const Kind kind : kinds) {
    ResultRow row;
    row.configuration = zirtavo::Test{kind, 1200, {}, {}, {}, {}};
    row.work_unit = work_unit(kind);
    row.elapsed_ms = 1200000;
    row.verified_work = 123456789;
    row.work_per_second = 102880.6;
    for (std::uint64_t second = 0; second < 1200; ++second, ++tick) {
      const double wave = std::sin(static_cast<double>(tick) / 37.0);
      Sample sample;
      sample.elapsed_ms = 300 + 1000 * second;
      sample.cpu_percent = static_cast<float>(80 + 15 * wave);
      sample.cpu_temperature_c = static_cast<float>(65 + 10 * wave);
      sample.measurements.push_back(Reading{"cpu.load", "cpu", "Charge globale", "%", 80 + 15 * wave});
      sample.measurements.push_back(Reading{"cpu.temperature", "cpu", "Température CPU", "°C", 65 + 10 * wave});
      sample.measurements.push_back(Reading{"memory.load", "memory", "Mémoire utilisée", "%", 40 + 5 * wave});
      sample.measurements.push_back(Reading{"memory.used", "memory", "RAM utilisée", "Mio", 6500 + 800 * wave});
      for (int core = 0; core < 32; ++core) {
        sample.measurements.push_back(Reading{"cpu.core." + std::to_string(core), "cpu",
                                              "Cœur logique " + std::to_string(core), "%",
                                              std::fmod(static_cast<double>(tick * 7 + core * 13), 100.0)});
      }
      sample.measurements.push_back(Reading{"cpu.clock", "cpu", "Fréquence moyenne", "MHz", 3400 + 400 * wave});
      for (int sensor = 0; sensor < 8; ++sensor) {
        sample.measurements.push_back(Reading{"temperature.sensor " + std::to_string(sensor), "temperature",
                                              "sensor " + std::to_string(sensor), "°C", 50 + sensor + 5 * wave});
      }
      row.samples.push_back(std::move(sample));
    }
    record.planned.push_back(row.configuration);
    RowFacts facts;
    facts.temperature_sensor = true;
    record.facts.push_back(facts);
    report.results.push_back(std::move(row));
  }
  return record;
}

void run(benchmark::State& state, const zirtavo::PageContext& context) {
  const zirtavo::RunRecord record = hour_long_check();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string page = zirtavo::html_report(record, context);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.counters["samples"] = 3600;
  state.counters["readings_per_sample"] =
      static_cast<double>(record.report.results[0].samples[0].measurements.size());
}

zirtavo::PageContext context_at_nine() {
  zirtavo::PageContext context;
  context.started = zirtavo::platform::LocalTime{2026, 12, 14, 9, 0, 0, 60};
  context.ended = zirtavo::platform::LocalTime{2026, 12, 14, 10, 0, 0, 60};
  return context;
}

void BM_HtmlReportOfAnHourLongCheck(benchmark::State& state) { run(state, context_at_nine()); }
BENCHMARK(BM_HtmlReportOfAnHourLongCheck)->Unit(benchmark::kMillisecond);

void BM_HtmlReportOfAnHourLongCheckGivenItsId(benchmark::State& state) {
  zirtavo::PageContext context = context_at_nine();
  context.report_id = "0123456789ab";
  run(state, context);
}
BENCHMARK(BM_HtmlReportOfAnHourLongCheckGivenItsId)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
