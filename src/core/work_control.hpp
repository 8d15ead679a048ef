#pragma once
// The record that the caller of a running workload shares with it: the stop flag, the
// verified-work counter and the slot for the facts of a detected error.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure_facts.hpp"
#include "core/records.hpp"
#include "core/worker_placement.hpp"

namespace zirtavo {

// What one part of a combined test verified, in its own unit.
struct PartCount {
  Kind kind = Kind::cpu;
  std::string_view work_unit;
  std::uint64_t verified = 0;
};

struct WorkControl {
  // Set to end the run: by the driver (time up, cancellation, temperature limit) or by a
  // failing worker so that its sisters stop. Never set back to false during a run. Shared so
  // that a harness can hand the same flag to threads that may outlive a scope.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Verified work so far, in the unit of the test kind; workers only add to it.
  std::atomic<std::uint64_t> verified{0};
  // The facts of the first error a worker detected. Shared like the stop flag, so that the
  // parts of a combined test record into their run's slot.
  std::shared_ptr<FailureSlot> failure = std::make_shared<FailureSlot>();
  // Set on the control of one part of a combined test: the part's own kind, stamped on the
  // facts it records.
  std::optional<Kind> part;
  // What each part of a combined test verified, written by the combined test once its parts
  // are joined; empty for the other kinds.
  std::vector<PartCount> parts;
  // Set by the per-core cycle: each worker pins itself where it says and reports there the
  // processors it ran on. Nothing for the other runs, whose workers go where the system puts them.
  std::shared_ptr<WorkerPlacement> placement;

  bool stopping() const { return stop->load(std::memory_order_relaxed); }
  void request_stop() { stop->store(true, std::memory_order_relaxed); }
  void add(std::uint64_t work) { verified.fetch_add(work, std::memory_order_relaxed); }
  // Called by a verifier on its failure path only, never in a loop that passes.
  void record_failure(FailureFacts facts) {
    if (part) facts.part = part;
    failure->record(std::move(facts));
  }
};

}  // namespace zirtavo
