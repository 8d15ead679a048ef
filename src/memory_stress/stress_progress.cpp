/*
 * Hands a run's progress from the workload's callbacks to readers on other threads. The callbacks
 * update one position and a list of ended passes under a mutex. journal_progress empties that
 * list, then compares a copy of the position with the last one written, so an unchanged phase adds
 * no line.
 */
#include "memory_stress/stress_progress.hpp"

#include <utility>

namespace zirtavo::memory_stress {

workload::MemoryStressProgress StressTracker::progress() {
  workload::MemoryStressProgress progress;
  progress.phase_started = [this](std::uint64_t pass, workload::StressPhase phase) {
    const std::lock_guard lock(mutex_);
    position_.pass = pass;
    position_.phase = phase;
  };
  progress.pass_ended = [this](const workload::StressPassEnd& end) {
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

void journal_progress(JournalWriter& journal, StressTracker& tracker, StressPosition& written, bool phases) {
  for (const workload::StressPassEnd& end : tracker.take_pass_ends()) {
    journal.memory_pass(end.pass, end.verified_bytes, end.error_count);
  }
  if (!phases) return;
  // Taken under a second lock, so a pass may end after the list was emptied; its line then waits
  // for the next call.
  const StressPosition now = tracker.position();
  // The last phase of a pass that has ended is not under way: the next pass's first phase is.
  if (!now.phase || now.pass <= now.passes_done) return;
  if (now.pass == written.pass && now.phase == written.phase) return;
  journal.memory_phase(now.pass, workload::json_name(*now.phase));
  written = now;
}

}  // namespace zirtavo::memory_stress
