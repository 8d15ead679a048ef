#pragma once
// Where a full-memory run stands, for those who follow it from another thread:
// the workload's step writes the pass and phase under way and each pass that
// ended; the dashboard reads the position, and the journal takes the ended
// passes and the changes of phase, once per sample.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "journal/journal_writer.hpp"
#include "workload/memory_stress.hpp"

namespace zirtavo::memory_stress {

struct StressPosition {
  // The pass under way, from 1, and its phase; none before the first phase
  // starts.
  std::uint64_t pass = 0;
  std::optional<workload::StressPhase> phase;
  // Complete passes so far and the wrong words the last of them counted.
  std::uint64_t passes_done = 0;
  std::uint64_t error_count = 0;
  bool operator==(const StressPosition&) const = default;
};

class StressTracker {
 public:
  // The workload's callbacks, writing into this tracker, which must outlive the
  // run.
  workload::MemoryStressProgress progress();

  StressPosition position() const;
  // The passes that ended since the last call, in order.
  std::vector<workload::StressPassEnd> take_pass_ends();

 private:
  mutable std::mutex mutex_;
  StressPosition position_;
  std::vector<workload::StressPassEnd> pass_ends_;
};

// Writes into the journal what changed since the last call: a memory_pass line for each pass
// that ended, then, when `phases` is set, a memory_phase line when the pass or phase under way is
// not the one written last (`written`). Called on the thread that writes the samples, just before
// each one, and once more before the test's end with `phases` unset.
void journal_progress(JournalWriter& journal, StressTracker& tracker, StressPosition& written, bool phases);

}  // namespace zirtavo::memory_stress
