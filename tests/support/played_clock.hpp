#pragma once
// Steady clocks for the driver's monitoring loop that only move when the loop pauses: a run of
// hours plays out in a moment, poll by poll, exactly as it would on the real clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "driver/execute_faults.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {

// Each pause moves the clock by exactly the pause asked for.
struct PlayedClock {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);

  ExecuteFaults seams() {
    ExecuteFaults faults;
    faults.now = [this] { return at; };
    faults.sleep = [this](std::chrono::steady_clock::duration pause) { at += pause; };
    return faults;
  }
};

// The same clock, paced by the worker: a pause waits until the worker has verified a CPU batch
// or written a memory pass since the previous pause, so that every played poll stands for real
// verified work and a short test through the runner passes as on the real clock, in a moment. A
// worker that makes no progress (it failed, or the test kind has no progress hook) holds each
// pause for at most `idle` of real time.
class WorkPacedClock {
 public:
  explicit WorkPacedClock(std::chrono::milliseconds idle = std::chrono::milliseconds(100)) : idle_(idle) {}
  WorkPacedClock(const WorkPacedClock&) = delete;
  WorkPacedClock& operator=(const WorkPacedClock&) = delete;

  // `faults` with the clock in place; the CPU batch and memory write hooks it already holds
  // still run, before the progress is counted.
  ExecuteFaults seams(ExecuteFaults faults = {}) {
    faults.now = [this] { return at_.load(); };
    faults.sleep = [this](std::chrono::steady_clock::duration pause) {
      wait_until([this] { return progress_.load() > paced_; }, idle_, std::chrono::microseconds(100));
      paced_ = progress_.load();
      at_.store(at_.load() + pause);
    };
    faults.faults.cpu_after_batch = [this, inner = faults.faults.cpu_after_batch](std::uint64_t worker) {
      if (inner) inner(worker);
      progress_.fetch_add(1);
    };
    faults.faults.memory_after_write = [this,
                                        inner = faults.faults.memory_after_write](std::span<std::uint64_t> words) {
      if (inner) inner(words);
      progress_.fetch_add(1);
    };
    return faults;
  }

 private:
  std::chrono::milliseconds idle_;
  std::atomic<std::chrono::steady_clock::time_point> at_{std::chrono::steady_clock::time_point{} +
                                                         std::chrono::hours(5)};
  std::atomic<std::uint64_t> progress_{0};
  std::uint64_t paced_ = 0;  // read and written by the monitoring loop only
};

}  // namespace zirtavo::testing
