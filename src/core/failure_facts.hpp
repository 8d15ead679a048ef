#pragma once
// What a verifier knows about the error it detected, beyond its message: where the wrong value
// was, what was expected and what was read, and on which worker. The report's JSON never
// carries these facts; they travel beside the result row to the HTML report and the journal.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/records.hpp"

namespace zirtavo {

// A second look at the wrong value, a moment after the detection.
enum class Reread : std::uint8_t {
  still_wrong,  // the same wrong value again: a stuck bit or cell, or wrong data on the device
  right_again,  // the expected value this time: a transient read error
  different,    // another wrong value
};

struct FailureFacts {
  // Time since the test's start when the error was detected (filled in by the driver).
  std::optional<std::uint64_t> elapsed_ms;
  // The part of a combined test that failed.
  std::optional<Kind> part;

  // Where the wrong value was: a byte offset in the memory test's buffer or in the storage
  // test's file, or the index of a VRAM word or a rendered pixel.
  std::optional<std::uint64_t> buffer_offset;
  std::optional<std::uint64_t> file_offset;
  std::optional<std::uint64_t> word_index;
  std::optional<std::uint64_t> pixel_index;
  // The value expected there and the value read, `value_bits` wide (64 for a memory word, 8 for
  // a storage byte, 32 for a VRAM word or a pixel).
  std::optional<std::uint64_t> expected;
  std::optional<std::uint64_t> read;
  std::uint8_t value_bits = 64;
  // Memory: how many words of the verified chunk were wrong.
  std::optional<std::uint64_t> mismatching_words;
  std::optional<Reread> reread;

  // CPU and LINPACK: the worker that detected the error, the logical processor it was running
  // on at that moment, and how many batches (CPU) or solves (LINPACK) it had verified before.
  std::optional<std::uint64_t> worker;
  std::optional<std::uint32_t> logical_processor;
  std::optional<std::uint64_t> verified_before;
  // LINPACK: the scaled residual that failed the check, or the pivot column found zero.
  std::optional<double> residual;
  std::optional<std::uint64_t> pivot;

  // The bits that differ between the expected and the read value, and how many they are.
  std::optional<std::uint64_t> differing_bits() const {
    if (!expected || !read) return std::nullopt;
    return *expected ^ *read;
  }
  std::optional<int> differing_bit_count() const {
    const auto bits = differing_bits();
    if (!bits) return std::nullopt;
    return std::popcount(*bits);
  }

  bool operator==(const FailureFacts&) const = default;
};

// The facts of a run's first detected error. Any worker may record; the first one wins and the
// others are dropped. Read only once every worker that may record has been joined.
// The moment of the recording is kept, so that the driver can tell the time since the test's
// start.
class FailureSlot {
 public:
  void record(FailureFacts facts) {
    if (!claimed_.exchange(true, std::memory_order_acq_rel)) {
      facts_ = std::move(facts);
      recorded_at_ = std::chrono::steady_clock::now();
    }
  }
  const std::optional<FailureFacts>& facts() const { return facts_; }
  std::chrono::steady_clock::time_point recorded_at() const { return recorded_at_; }

 private:
  std::atomic<bool> claimed_{false};
  std::optional<FailureFacts> facts_;
  std::chrono::steady_clock::time_point recorded_at_{};
};

}  // namespace zirtavo
