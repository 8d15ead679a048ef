#include "workload/parallel.hpp"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_start.hpp"
#include "platform/thread_affinity.hpp"
#include "platform/thread_name.hpp"

namespace zirtavo::workload {

namespace {

// What one worker leaves behind. It is written by its worker only, and read after the join.
// A worker that throws only raises `panicked`: the message is made after the join, so the
// handler itself can never fail.
struct WorkerSlot {
  Result<void> outcome;
  bool panicked = false;
};

// Joins every started thread however the harness is left; a thread still running when an
// exception leaves is stopped first.
struct JoinAll {
  std::vector<std::thread>& threads;
  WorkControl& control;
  ~JoinAll() {
    for (auto& thread : threads) {
      if (thread.joinable()) {
        control.request_stop();
        thread.join();
      }
    }
  }
};

// Pins worker `index` where the run's placement says, if it says anything for it.
Result<void> pinned(std::size_t index, WorkControl& control) {
  if (!control.placement || control.placement->pinned(index).empty()) return {};
  auto pin = platform::pin_current_thread(control.placement->pinned(index));
  if (!pin) {
    control.placement->record_pin_failure(pin.error());
    return fail("Worker " + std::to_string(index) + " could not be pinned: " + pin.error());
  }
  return {};
}

}  // namespace

Result<void> parallel(std::size_t threads, const WorkerFunction& worker, WorkControl& control) {
  std::vector<WorkerSlot> slots(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  std::optional<Message> start_failure;
  JoinAll join_all{workers, control};
  for (std::size_t index = 0; index < threads; ++index) {
    auto started = start_thread([&worker, &control, &slot = slots[index], index] {
      try {
        platform::set_current_thread_name("cpu-" + std::to_string(index));
        slot.outcome = pinned(index, control);
        if (slot.outcome) slot.outcome = worker(index, control);
      } catch (...) {
        slot.panicked = true;
      }
      if (slot.panicked || !slot.outcome) control.request_stop();
    });
    if (!started) {
      // The workers already running stop; the failure counts as the last worker's.
      control.request_stop();
      start_failure = std::move(started.error());
      break;
    }
    workers.push_back(std::move(*started));
  }
  for (auto& thread : workers) thread.join();
  if (start_failure) return fail(std::move(*start_failure));
  for (std::size_t index = workers.size(); index-- > 0;) {
    if (slots[index].panicked) return fail("CPU worker panicked");
    if (!slots[index].outcome) return fail(std::move(slots[index].outcome.error()));
  }
  return {};
}

}  // namespace zirtavo::workload
