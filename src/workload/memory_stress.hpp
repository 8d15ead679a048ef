#pragma once
// The full-memory test: most of the free memory reserved in slices, one per
// thread, each locked in RAM where the system allows, and every pass running
// eight phases over all the slices at once, the threads in step: the address
// pattern and its complement, walking ones and walking zeros, words from a
// seeded generator, a moving inversion (an ascending then a descending
// read-then-write-complement sweep) and a block copy between the two halves of
// each slice. Every word is verified; errors are recorded with their facts and
// the test goes on, up to 1000 of them. The available memory is watched all
// along: when another program needs it, the test gives slices back rather than
// let the system run out.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_facts.hpp"
#include "core/result.hpp"
#include "core/work_control.hpp"
#include "platform/memory_region.hpp"

namespace zirtavo::workload {

enum class StressPhase : std::uint8_t {
  address,             // word i holds i × K
  address_complement,  // NOT (i × K)
  walking_ones,        // one bit set, moving one place per word and per pass
  walking_zeros,       // one bit clear, likewise
  random,              // a seeded generator's words, a new seed per pass, verified by
                       // regenerating them
  inversion_up,        // ascending: each word read, then its complement written
  inversion_down,      // descending: each complement read, then the word written
                       // back
  block_copy,          // the two halves of each slice swapped block by block, each block
                       // checksummed
};

inline constexpr std::array<StressPhase, 8> stress_phases = {
    StressPhase::address, StressPhase::address_complement, StressPhase::walking_ones,   StressPhase::walking_zeros,
    StressPhase::random,  StressPhase::inversion_up,       StressPhase::inversion_down, StressPhase::block_copy,
};

std::string_view json_name(StressPhase phase);

// The most errors recorded with their facts; one more ends the test.
inline constexpr std::uint64_t stress_error_cap = 1000;

// One wrong word, with what a technician needs to find it again.
struct StressError {
  // Byte offset in the test's memory, the slices counted end to end.
  std::uint64_t offset = 0;
  std::uint64_t expected = 0;
  std::uint64_t read = 0;
  // A second read a moment later, from memory (the cache line flushed first).
  std::uint64_t reread_value = 0;
  Reread reread = Reread::still_wrong;
  // The worker (its slice) and the logical processor it was running on.
  std::uint32_t thread = 0;
  std::optional<std::uint32_t> logical_processor;
  StressPhase phase = StressPhase::address;
  // The pass, counted from 1, and the time since the run's start.
  std::uint64_t pass = 0;
  std::uint64_t elapsed_ms = 0;
  // Where the system tells it (Linux, as root): the physical address of the
  // word.
  std::optional<std::uint64_t> physical_address;

  std::uint64_t differing_bits() const { return expected ^ read; }
  bool operator==(const StressError&) const = default;
};

// What one phase verified over the whole run and the time it took, all threads
// together.
struct StressPhaseWork {
  std::uint64_t verified_bytes = 0;
  std::uint64_t nanoseconds = 0;
  bool operator==(const StressPhaseWork&) const = default;
};

// A slice given back because the available memory fell below the floor.
struct SliceRelease {
  std::uint64_t elapsed_ms = 0;
  std::uint32_t slice = 0;
  std::uint64_t bytes = 0;
  std::uint64_t available_bytes = 0;
  bool operator==(const SliceRelease&) const = default;
};

// What a run saw, filled as it goes and complete when `run` returns.
struct MemoryStressRecord {
  std::uint64_t reserved_bytes = 0;
  // The bytes of the slices that went through at least one complete pass of
  // every phase.
  std::uint64_t covered_bytes = 0;
  // The bytes still held when the run ended.
  std::uint64_t held_bytes_at_end = 0;
  // Complete passes over the slices held (a pass stopped part way does not
  // count).
  std::uint64_t passes = 0;
  std::array<StressPhaseWork, 8> phases{};
  // Every wrong word found, and the first `stress_error_cap` of them with their
  // facts.
  std::uint64_t error_count = 0;
  std::vector<StressError> errors;
  bool error_cap_reached = false;
  std::vector<SliceRelease> releases;
  // Set when every slice had to be given back: the run could not go on.
  std::optional<std::string> unavailable;
};

// The end of a complete pass, as the run's progress tells it.
struct StressPassEnd {
  // The pass, counted from 1.
  std::uint64_t pass = 0;
  // The bytes the pass verified, every phase counted, and the wrong words found since the start.
  std::uint64_t verified_bytes = 0;
  std::uint64_t error_count = 0;
  std::uint64_t elapsed_ms = 0;
};

// Where a run stands, told from the step between two phases while every worker waits: each call
// must be brief (a few stores under a lock).
struct MemoryStressProgress {
  // A phase begins over every slice held, in the pass counted from 1.
  std::function<void(std::uint64_t pass, StressPhase phase)> phase_started;
  std::function<void(const StressPassEnd&)> pass_ended;
};

struct MemoryStressPlan {
  std::size_t threads = 1;
  // The whole test memory, shared equally into the slices (rounded down to
  // whole 2 MiB).
  std::uint64_t bytes = 0;
  // Stop after this many complete passes; none means until stopped.
  std::optional<std::uint64_t> passes;
  // The machine's memory, for the floor below which slices are given back.
  std::uint64_t total_memory_bytes = 0;
  // The available memory now, or nothing when it cannot be read: asked between the pieces of
  // the preparation (one thread at a time) and polled by a watch thread during the run.
  std::function<std::optional<std::uint64_t>()> available_memory;
  std::chrono::milliseconds watch_interval{20};
  // Whether to try locking the slices in RAM.
  bool lock = true;
  // Told as the run goes from phase to phase; nothing by default.
  MemoryStressProgress progress;
};

// The available memory below which the test gives slices back: 3 % of the
// total, at least 256 MiB.
std::uint64_t memory_floor_bytes(std::uint64_t total_memory_bytes);

// Test seams, set only by the tests and the self-test (see
// workload/faults.hpp).
struct MemoryStressFaults {
  // After each chunk of a phase's writes, with the slice's words and the chunk
  // written
  // ([first, first + count) in the slice); a write sweep calls it chunk by
  // chunk in its order.
  std::function<void(StressPhase phase, std::uint64_t pass, std::uint32_t slice, std::span<std::uint64_t> words,
                     std::size_t first, std::size_t count)>
      after_chunk_write;
  // After a phase's writes over one slice, before that slice's words are read
  // again.
  std::function<void(StressPhase phase, std::uint64_t pass, std::uint32_t slice, std::span<std::uint64_t> words)>
      after_phase_writes;
  // Just before a wrong word is read again, with its slice's words and its
  // index there.
  std::function<void(std::uint32_t slice, std::span<std::uint64_t> words, std::size_t index)> before_reread;
  // The seed of each pass's generator, in place of the random one.
  std::function<std::uint64_t(std::uint64_t pass)> seed;
};

class MemoryStress {
 public:
  // Reserves the slices and brings in their pages, on one thread per slice;
  // each slice is locked in RAM when the plan asks and the system allows.
  static Result<MemoryStress> prepare(const MemoryStressPlan& plan);

  MemoryStress(MemoryStress&&) noexcept;
  MemoryStress& operator=(MemoryStress&&) noexcept;
  ~MemoryStress();

  std::uint64_t bytes() const;
  std::uint64_t slice_bytes() const;
  std::size_t threads() const;
  // True when every slice is locked in RAM; otherwise the system's reason for
  // the first refusal.
  bool locked() const;
  const std::optional<std::string>& lock_refusal() const;
  bool huge_pages_advised() const;
  // The verified bytes of one complete pass: every byte once per phase.
  std::uint64_t minimum() const;
  // Where each slice begins, for tests that change the memory from outside the
  // process.
  std::vector<const void*> slice_addresses() const;

  // Runs the passes until `stop`, the plan's pass count, or more than 1000
  // errors, giving the slices back at the end. Fails when any word was wrong,
  // with the count and the first place.
  Result<void> run(WorkControl& control, const MemoryStressFaults& faults = {});
  const MemoryStressRecord& record() const;

 private:
  struct State;
  explicit MemoryStress(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zirtavo::workload
