// The full-memory test's verified rate against plain references measured side
// by side in one run, rounds alternating so that the machine's drift touches
// both sides alike:
//  - every thread: verified bytes per second of the real run loop against a
//  plain thread-per-
//    slice loop that writes its slice, then reads it back, over the same memory
//    (goal >= 0.85);
//  - one thread: the same against the memory test's own loop on one thread
//  (goal >= 0.95).
//
//     build/bench/memory_stress_bench [MiB for every thread, default 2048]
//     [rounds, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/memory_region.hpp"
#include "workload/memory.hpp"
#include "workload/memory_stress.hpp"
#include "workload/pattern.hpp"

namespace {

using namespace zirtavo;
using namespace zirtavo::workload;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t mib = 1 << 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Verified bytes per second of `passes` complete passes of the full-memory
// test.
double stress_rate(std::size_t threads, std::uint64_t bytes, std::uint64_t passes) {
  MemoryStressPlan plan;
  plan.threads = threads;
  plan.bytes = bytes;
  plan.passes = passes;
  plan.total_memory_bytes = bytes;
  plan.lock = false;
  auto stress = MemoryStress::prepare(plan);
  if (!stress) {
    std::fprintf(stderr, "%s\n", stress.error().c_str());
    std::exit(1);
  }
  WorkControl control;
  const auto start = Clock::now();
  if (!stress->run(control)) std::exit(1);
  return static_cast<double>(control.verified.load()) / seconds_since(start);
}

// The plain reference: one thread per slice, each writing a counter into its
// slice and reading it back, `rounds` times; one verified byte per byte read
// back.
double plain_rate(std::size_t threads, std::uint64_t bytes, std::uint64_t rounds) {
  const std::uint64_t slice = bytes / threads / (2 * mib) * (2 * mib);
  std::vector<platform::MemoryRegion> regions;
  for (std::size_t i = 0; i < threads; ++i) {
    auto region = platform::MemoryRegion::reserve(slice);
    if (!region) std::exit(1);
    std::fill(region->words().begin(), region->words().end(), 0);
    regions.push_back(std::move(*region));
  }
  std::vector<std::uint64_t> sums(threads);
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::uint64_t* w = regions[t].words().data();
      const std::size_t n = regions[t].words().size();
      std::uint64_t sum = 0;
      for (std::uint64_t round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < n; ++i) w[i] = i + round;
        for (std::size_t i = 0; i < n; ++i) sum |= w[i] ^ (i + round);
      }
      sums[t] = sum;
    });
  }
  for (auto& worker : workers) worker.join();
  const double elapsed = seconds_since(start);
  for (std::uint64_t sum : sums) {
    if (sum != 0) std::exit(1);
  }
  return static_cast<double>(slice * threads * rounds) / elapsed;
}

// Verified bytes per second of the memory test's loop over `bytes`, stopped
// after `passes` write-and-verify passes.
double memory_rate(std::uint64_t bytes, std::uint64_t passes) {
  auto buffer = MemoryBuffer::reserve(bytes / mib);
  if (!buffer) std::exit(1);
  WorkControl control;
  const std::uint64_t target = passes * bytes;
  std::thread stopper([&control, target] {
    while (control.verified.load(std::memory_order_relaxed) < target) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    control.request_stop();
  });
  const auto start = Clock::now();
  if (!memory(std::move(*buffer), control)) std::exit(1);
  const double elapsed = seconds_since(start);
  stopper.join();
  return static_cast<double>(control.verified.load()) / elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t threads =
      argc > 3 ? std::strtoull(argv[3], nullptr, 10) : std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t bytes = total_mib * mib;
  const std::uint64_t one_thread_bytes = std::min<std::uint64_t>(bytes, 512 * mib);

  std::vector<double> stress_all, plain_all, stress_one, memory_one;
  for (int round = 0; round < rounds; ++round) {
    // Two passes of eight phases verify every byte sixteen times, as sixteen
    // plain rounds do.
    if (round % 2 == 0) {
      stress_all.push_back(stress_rate(threads, bytes, 2));
      plain_all.push_back(plain_rate(threads, bytes, 16));
      stress_one.push_back(stress_rate(1, one_thread_bytes, 1));
      memory_one.push_back(memory_rate(one_thread_bytes, 8));
    } else {
      plain_all.push_back(plain_rate(threads, bytes, 16));
      stress_all.push_back(stress_rate(threads, bytes, 2));
      memory_one.push_back(memory_rate(one_thread_bytes, 8));
      stress_one.push_back(stress_rate(1, one_thread_bytes, 1));
    }
  }
  const double all = median(stress_all) / median(plain_all);
  const double one = median(stress_one) / median(memory_one);
  std::printf(
      "every thread (%zu) over %llu MiB: full-memory test %.2f GB/s, "
      "plain write-then-read %.2f GB/s, "
      "ratio %.2f (goal >= 0.85)\n",
      threads, static_cast<unsigned long long>(total_mib), median(stress_all) / 1e9, median(plain_all) / 1e9, all);
  std::printf(
      "one thread over %llu MiB: full-memory test %.2f GB/s, memory "
      "test %.2f GB/s, ratio %.2f (goal >= 0.95)\n",
      static_cast<unsigned long long>(one_thread_bytes / mib), median(stress_one) / 1e9, median(memory_one) / 1e9, one);
  return 0;
}
