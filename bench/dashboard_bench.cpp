// The status reply that the dashboard page polls every 750 ms, taken while a two-thread CPU test
// runs with a full 120-sample history: its size in bytes and the time to build it. Then the
// cost of that polling to the test itself: verified CPU batches per second of the same test
// with and without a status reply every 750 ms, measured in alternating pairs so that a change
// in the machine's load between runs falls on both sides.

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "driver/machine_inventory.hpp"
#include "driver/monitor.hpp"
#include "web/dashboard.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zirtavo;

Test request(Kind kind, std::uint64_t seconds, std::optional<std::size_t> threads = std::nullopt) {
  Test test;
  test.kind = kind;
  test.seconds = seconds;
  test.threads = threads;
  return test;
}

Host this_machine() {
  auto opened = monitor();
  if (!opened) return Host{};
  return inventory(*opened->snapshot, opened->components.get());
}

// The real run, preceded by 120 real samples of this machine handed to the observer, so the
// history is full from the test's first second.
web::Engine prefilled_engine() {
  web::Engine engine = web::machine_engine();
  engine.execute = [](const Test& test, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                      const std::atomic<bool>& cancel, std::size_t threads, const SampleObserver& observer,
                      const HardwareErrorObserver&) {
    const WorkControl control;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < web::history_limit; ++i) observer(sample(snapshot, components, start, control), true);
    return execute_test(test, snapshot, components, cancel, threads, observer);
  };
  return engine;
}

std::size_t history_size(const web::Reply& reply) { return nlohmann::json::parse(*reply.body)["samples"].size(); }

void BM_StatusReplyDuringCpuTest(benchmark::State& state) {
  const Host host = this_machine();
  web::Dashboard dashboard(prefilled_engine());
  if (dashboard.start({request(Kind::cpu, 600, 2)}, host, false)) {
    state.SkipWithError("the test did not start");
    return;
  }
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (history_size(dashboard.status()) < web::history_limit && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(50ms);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    web::Reply reply = dashboard.status();
    bytes = reply.body->size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["samples"] = static_cast<double>(history_size(dashboard.status()));
  dashboard.stop();
}
BENCHMARK(BM_StatusReplyDuringCpuTest)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Runs a two-thread CPU test of `seconds` through the dashboard, with a turn of the serving loop
// every 50 ms on both sides, answering a status request every 750 ms when `polled`; returns its
// verified batches per second, and adds the time spent building status replies to `in_status`.
double batches_per_second(const Host& host, std::uint64_t seconds, bool polled, double& in_status) {
  web::Dashboard dashboard;
  if (dashboard.start({request(Kind::cpu, seconds, 2)}, host, false)) return 0;
  auto next_poll = std::chrono::steady_clock::now();
  while (dashboard.running()) {
    std::this_thread::sleep_for(50ms);
    dashboard.tick();
    if (polled && std::chrono::steady_clock::now() >= next_poll) {
      const auto begin = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(dashboard.status());
      in_status += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      next_poll += 750ms;
    }
  }
  const auto status = nlohmann::json::parse(*dashboard.status().body);
  return status["result"]["work_per_second"].get<double>();
}

void BM_CpuBatchesWithAndWithoutPolling(benchmark::State& state) {
  const Host host = this_machine();
  const int pairs = static_cast<int>(state.range(0));
  const std::uint64_t seconds = static_cast<std::uint64_t>(state.range(1));
  std::vector<double> quiet, polled, differences;
  double in_status = 0;
  for (auto _ : state) {
    for (int pair = 0; pair < pairs; ++pair) {
      // Alternate which side goes first, so a steady drift does not favour one.
      const bool polled_first = pair % 2 == 1;
      const double a = batches_per_second(host, seconds, polled_first, in_status);
      const double b = batches_per_second(host, seconds, !polled_first, in_status);
      const double without = polled_first ? b : a;
      const double with = polled_first ? a : b;
      quiet.push_back(without);
      polled.push_back(with);
      differences.push_back(100.0 * (without - with) / without);
    }
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  };
  state.counters["batches_per_s_without"] = median(quiet);
  state.counters["batches_per_s_with"] = median(polled);
  state.counters["slowdown_percent_median"] = median(differences);
  state.counters["slowdown_percent_min"] = *std::min_element(differences.begin(), differences.end());
  state.counters["slowdown_percent_max"] = *std::max_element(differences.begin(), differences.end());
  // The polling's own cost: the share of the polled runs' time spent building status replies.
  // On a busy machine the batch rates swing far more than this from run to run.
  state.counters["status_time_percent_of_run"] =
      100.0 * in_status / (static_cast<double>(pairs) * static_cast<double>(seconds));
}
BENCHMARK(BM_CpuBatchesWithAndWithoutPolling)->Args({4, 5})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
