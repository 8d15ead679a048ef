#include "memory_stress/stress_progress.hpp"

#include <utility>

namespace zirtavo::memory_stress {

workload::MemoryStressProgress StressTracker::progress() {
  workload::MemoryStressProgress progress;
  progress.phase_started = [this](std::uint64_t pass,
                                  workload::StressPhase phase) {
    const std::lock_guard lock(mutex_);
    position_.pass = pass;
    position_.phase = phase;
  };
  progress.pass_ended = [this](const workload::StressPassEnd &end) {
    const std::lock_guard lock(mutex_);
    position_.passes_done = end.pass;
    position_.error_count = end.error_count;
    pass_ends_.push_back(end);
  };
  return progress;
}

StressPosition StressTracker::position() const {
  const std::lock_guard lock(mutex_);
  return position_;
}

std::vector<workload::StressPassEnd> StressTracker::take_pass_ends() {
  const std::lock_guard lock(mutex_);
  return std::exchange(pass_ends_, {});
}

} // namespace zirtavo::memory_stress
