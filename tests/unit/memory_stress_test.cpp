#include "workload/memory_stress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>

#include "workload/pattern.hpp"

namespace zirtavo::workload {
namespace {

constexpr std::uint64_t mib = 1 << 20;
constexpr std::size_t words_per_slice_mib = mib / 8;

MemoryStress prepare(std::size_t threads, std::uint64_t bytes, std::optional<std::uint64_t> passes) {
  MemoryStressPlan plan;
  plan.threads = threads;
  plan.bytes = bytes;
  plan.passes = passes;
  plan.total_memory_bytes = 16 * 1024 * mib;
  plan.lock = false;
  auto stress = MemoryStress::prepare(plan);
  EXPECT_TRUE(stress.has_value()) << stress.error();
  return std::move(*stress);
}

TEST(MemoryStress, CleanPassesVerifyEveryByteInEveryPhase) {
  auto stress = prepare(2, 8 * mib, 2);
  ASSERT_EQ(stress.bytes(), 8 * mib);
  ASSERT_EQ(stress.slice_bytes(), 4 * mib);
  WorkControl control;
  auto outcome = stress.run(control);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto& record = stress.record();
  EXPECT_EQ(record.passes, 2u);
  EXPECT_EQ(record.error_count, 0u);
  EXPECT_EQ(record.covered_bytes, 8 * mib);
  EXPECT_EQ(record.held_bytes_at_end, 8 * mib);
  EXPECT_EQ(control.verified.load(), 2 * stress.minimum());
  EXPECT_EQ(stress.minimum(), 8 * 8 * mib);
  for (const auto& phase : record.phases) {
    EXPECT_EQ(phase.verified_bytes, 2 * 8 * mib);
    EXPECT_GT(phase.nanoseconds, 0u);
  }
}

TEST(MemoryStress, EachPhaseWritesItsOwnWords) {
  // What each phase leaves in slice 1 (which starts at word 524288 of the
  // test's memory).
  auto stress = prepare(2, 8 * mib, 1);
  WorkControl control;
  MemoryStressFaults faults;
  faults.seed = [](std::uint64_t pass) { return pass * 1234567; };
  std::vector<StressPhase> seen;
  faults.after_phase_writes = [&](StressPhase phase, std::uint64_t pass, std::uint32_t slice,
                                  std::span<std::uint64_t> words) {
    if (slice != 1) return;
    EXPECT_EQ(pass, 1u);
    seen.push_back(phase);
    const std::uint64_t first = 524288;
    switch (phase) {
      case StressPhase::address: EXPECT_EQ(words[3], (first + 3) * pattern_step); break;
      case StressPhase::address_complement: EXPECT_EQ(words[3], ~((first + 3) * pattern_step)); break;
      case StressPhase::walking_ones:
        // Word i of pass p holds bit (i + p) mod 64.
        EXPECT_EQ(words[5], std::uint64_t{1} << ((first + 5 + 1) % 64));
        EXPECT_EQ(std::popcount(words[77]), 1);
        break;
      case StressPhase::walking_zeros: EXPECT_EQ(words[5], ~(std::uint64_t{1} << ((first + 5 + 1) % 64))); break;
      case StressPhase::random:
        // A new seed per pass, and distinct words.
        EXPECT_NE(words[0], words[1]);
        break;
      case StressPhase::inversion_up:
      case StressPhase::inversion_down:
      case StressPhase::block_copy: break;
    }
  };
  std::vector<std::uint64_t> random_words;
  faults.after_chunk_write = [&](StressPhase phase, std::uint64_t, std::uint32_t slice, std::span<std::uint64_t> words,
                                 std::size_t first, std::size_t) {
    if (slice != 1 || first != 0) return;
    if (phase == StressPhase::random) random_words.assign(words.begin(), words.begin() + 4);
    if (phase == StressPhase::inversion_up) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], ~random_words[i]);
    }
  };
  ASSERT_TRUE(stress.run(control, faults).has_value());
  EXPECT_EQ(seen, std::vector<StressPhase>(stress_phases.begin(), stress_phases.end()));
}

TEST(MemoryStress, ABitFlippedAfterAPhasesWritesIsFoundWithItsFacts) {
  struct Case {
    StressPhase flipped_after;
    StressPhase found_by;
    std::size_t word;  // in slice 1
    int bit;
  };
  // The inversion's sweeps and the copy read what the phase before them left,
  // so a change made after the ascending sweep is found by the descending one,
  // and so on.
  const Case cases[] = {
      {StressPhase::address, StressPhase::address, 10, 0},
      {StressPhase::address_complement, StressPhase::address_complement, 131077, 63},
      {StressPhase::walking_ones, StressPhase::walking_ones, 300000, 17},
      {StressPhase::walking_zeros, StressPhase::walking_zeros, 7, 40},
      {StressPhase::random, StressPhase::random, 262143, 1},
      {StressPhase::inversion_up, StressPhase::inversion_down, 99, 2},
      {StressPhase::inversion_down, StressPhase::block_copy, 400000, 9},
      {StressPhase::block_copy, StressPhase::block_copy, 131072, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(json_name(c.flipped_after)));
    auto stress = prepare(2, 8 * mib, 1);
    WorkControl control;
    MemoryStressFaults faults;
    std::uint64_t before = 0;
    faults.after_phase_writes = [&](StressPhase phase, std::uint64_t, std::uint32_t slice,
                                    std::span<std::uint64_t> words) {
      if (phase != c.flipped_after || slice != 1) return;
      before = words[c.word];
      words[c.word] ^= std::uint64_t{1} << c.bit;
    };
    auto outcome = stress.run(control, faults);
    const std::uint64_t offset = (524288 + c.word) * 8;
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(),
              "Memory stress found 1 wrong word; the first at test memory byte " + std::to_string(offset));
    const auto& record = stress.record();
    ASSERT_EQ(record.error_count, 1u);
    ASSERT_EQ(record.errors.size(), 1u);
    const StressError& error = record.errors.front();
    EXPECT_EQ(error.phase, c.found_by);
    EXPECT_EQ(error.offset, offset);
    EXPECT_EQ(error.thread, 1u);
    EXPECT_EQ(error.pass, 1u);
    EXPECT_EQ(error.differing_bits(), std::uint64_t{1} << c.bit);
    // The expected value is the one the phase wrote (after the ascending sweep,
    // its complement is what the descending one expects).
    EXPECT_EQ(error.expected, before);
    EXPECT_EQ(error.reread, Reread::still_wrong);
    EXPECT_EQ(error.reread_value, error.read);
    EXPECT_TRUE(error.logical_processor.has_value());
    // The pass still ends: an error does not stop the test.
    EXPECT_EQ(record.passes, 1u);
    const auto& facts = control.failure->facts();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->buffer_offset, offset);
    EXPECT_EQ(facts->worker, 1u);
  }
}

TEST(MemoryStress, ATransientErrorReadsRightAgain) {
  auto stress = prepare(1, 4 * mib, 1);
  WorkControl control;
  MemoryStressFaults faults;
  std::uint64_t before = 0;
  faults.after_phase_writes = [&](StressPhase phase, std::uint64_t, std::uint32_t, std::span<std::uint64_t> words) {
    if (phase != StressPhase::random) return;
    before = words[5];
    words[5] ^= 0x10;
  };
  faults.before_reread = [&](std::uint32_t, std::span<std::uint64_t> words, std::size_t index) {
    EXPECT_EQ(index, 5u);
    words[index] = before;
  };
  ASSERT_FALSE(stress.run(control, faults).has_value());
  ASSERT_EQ(stress.record().errors.size(), 1u);
  EXPECT_EQ(stress.record().errors.front().reread, Reread::right_again);
}

TEST(MemoryStress, ACouplingFaultIsFoundByTheMovingInversionAndNotByThePatterns) {
  // Writing word j flips bit 3 of word j + 1. Every sweep writes chunk by
  // chunk, and the seam fires right after the chunk that ends with word j: a
  // write-all-then-read-all phase writes word j + 1 again after the flip, the
  // ascending inversion reads it before it writes it.
  constexpr std::size_t j = words_per_slice_mib - 1;
  auto stress = prepare(1, 8 * mib, 1);
  WorkControl control;
  MemoryStressFaults faults;
  faults.after_chunk_write = [&](StressPhase, std::uint64_t, std::uint32_t, std::span<std::uint64_t> words,
                                 std::size_t first, std::size_t count) {
    if (first <= j && j < first + count) words[j + 1] ^= 0x8;
  };
  auto outcome = stress.run(control, faults);
  ASSERT_FALSE(outcome.has_value());
  const auto& errors = stress.record().errors;
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().phase, StressPhase::inversion_up);
  EXPECT_EQ(errors.front().offset, (j + 1) * 8);
  EXPECT_EQ(errors.front().differing_bits(), 0x8u);
  for (const StressError& error : errors) {
    EXPECT_NE(error.phase, StressPhase::address);
    EXPECT_NE(error.phase, StressPhase::address_complement);
    EXPECT_NE(error.phase, StressPhase::walking_ones);
    EXPECT_NE(error.phase, StressPhase::walking_zeros);
    EXPECT_NE(error.phase, StressPhase::random);
  }
}

TEST(MemoryStress, MoreThanAThousandErrorsEndTheTestWithTheirCount) {
  auto stress = prepare(2, 8 * mib, std::nullopt);
  WorkControl control;
  MemoryStressFaults faults;
  faults.after_phase_writes = [&](StressPhase phase, std::uint64_t, std::uint32_t slice,
                                  std::span<std::uint64_t> words) {
    if (phase != StressPhase::walking_ones || slice != 0) return;
    for (std::size_t i = 0; i < 1200; ++i) words[i * 100] ^= 1u << 20;
  };
  auto outcome = stress.run(control, faults);
  ASSERT_FALSE(outcome.has_value());
  const auto& record = stress.record();
  EXPECT_TRUE(record.error_cap_reached);
  EXPECT_EQ(record.error_count, 1200u);
  EXPECT_EQ(record.errors.size(), 1000u);
  EXPECT_EQ(record.passes, 0u);
  EXPECT_EQ(outcome.error(),
            "Memory stress stopped after more than 1000 errors (1200 wrong "
            "words); the first at test memory byte 0");
  EXPECT_TRUE(std::all_of(record.errors.begin(), record.errors.end(),
                          [](const StressError& e) { return e.phase == StressPhase::walking_ones; }));
}

TEST(MemoryStress, StopAlreadySetReturnsAtOnceWithNothingCounted) {
  auto stress = prepare(2, 8 * mib, std::nullopt);
  WorkControl control;
  control.request_stop();
  ASSERT_TRUE(stress.run(control).has_value());
  EXPECT_EQ(control.verified.load(), 0u);
  EXPECT_EQ(stress.record().passes, 0u);
}

TEST(MemoryStress, SlicesGoBackWhenTheAvailableMemoryFallsBelowTheFloor) {
  MemoryStressPlan plan;
  plan.threads = 2;
  plan.bytes = 8 * mib;
  plan.total_memory_bytes = 16 * 1024 * mib;
  plan.lock = false;
  plan.watch_interval = std::chrono::milliseconds(1);
  const std::uint64_t floor = memory_floor_bytes(plan.total_memory_bytes);
  EXPECT_EQ(floor, 16 * 1024 * mib / 100 * 3);
  EXPECT_EQ(memory_floor_bytes(4 * 1024 * mib), 256 * mib);
  std::atomic<std::uint64_t> available{8 * 1024 * mib};
  plan.available_memory = [&]() -> std::optional<std::uint64_t> { return available.load(); };
  auto stress = MemoryStress::prepare(plan);
  ASSERT_TRUE(stress.has_value());
  WorkControl control;
  MemoryStressFaults faults;
  // Another program takes the memory during the second pass.
  faults.after_phase_writes = [&](StressPhase phase, std::uint64_t pass, std::uint32_t, std::span<std::uint64_t>) {
    if (pass == 2 && phase == StressPhase::random) available = floor - mib;
  };
  ASSERT_TRUE(stress->run(control, faults).has_value());
  const auto& record = stress->record();
  // The release lands in the second pass, or later on a busy machine whose watch thread waited
  // for its turn.
  EXPECT_GE(record.passes, 1u);
  // Both slices went through the first pass before they were given back.
  EXPECT_EQ(record.covered_bytes, 8 * mib);
  EXPECT_EQ(record.held_bytes_at_end, 0u);
  ASSERT_EQ(record.releases.size(), 2u);
  EXPECT_EQ(record.releases[0].slice, 1u);
  EXPECT_EQ(record.releases[0].available_bytes, floor - mib);
  ASSERT_TRUE(record.unavailable.has_value());
  EXPECT_EQ(*record.unavailable, "The available memory fell below " + std::to_string(floor / mib) +
                                     " MiB and every slice was given back to the system");
}

TEST(MemoryStress, SlicesThatCannotBeBroughtInGoBackBeforeTheTest) {
  struct Case {
    // How many times the reader answers with plenty before it answers below the floor.
    int plenty;
    std::size_t slices;
  };
  // Two slices of 512 MiB come in 256 MiB at a time, each looking before its piece: with the
  // memory low from the start, nothing is kept; with plenty all along, both are.
  for (const Case& c : {Case{0, 0}, Case{1000, 2}}) {
    MemoryStressPlan plan;
    plan.threads = 2;
    plan.bytes = 1024 * mib;
    plan.passes = 1;
    plan.total_memory_bytes = 16 * 1024 * mib;
    plan.lock = false;
    std::atomic<int> asked{0};
    plan.available_memory = [&]() -> std::optional<std::uint64_t> { return asked++ < c.plenty ? 8 * 1024 * mib : mib; };
    auto stress = MemoryStress::prepare(plan);
    if (c.slices == 0) {
      ASSERT_FALSE(stress.has_value());
      EXPECT_EQ(stress.error(), "The available memory fell below 491 MiB while the test's memory was being reserved");
      continue;
    }
    ASSERT_TRUE(stress.has_value()) << stress.error();
    EXPECT_EQ(stress->threads(), c.slices);
    EXPECT_EQ(stress->bytes(), c.slices * 512 * mib);
  }
}

TEST(MemoryStress, ASliceStoppedPartWayIsGivenBackAndTheOthersCloseUp) {
  MemoryStressPlan plan;
  plan.threads = 2;
  plan.bytes = 1024 * mib;
  plan.passes = 1;
  plan.total_memory_bytes = 16 * 1024 * mib;
  plan.lock = false;
  // Three looks answer plenty, then the memory is low: one slice has both its pieces, the
  // other only its first (which slice gets which depends on the threads' order).
  std::atomic<int> asked{0};
  plan.available_memory = [&]() -> std::optional<std::uint64_t> { return asked++ < 3 ? 8 * 1024 * mib : mib; };
  auto stress = MemoryStress::prepare(plan);
  ASSERT_TRUE(stress.has_value()) << stress.error();
  ASSERT_EQ(stress->threads(), 1u);
  EXPECT_EQ(stress->bytes(), 512 * mib);
  EXPECT_EQ(stress->record().reserved_bytes, 512 * mib);
  // Plenty again for the run.
  asked = -1000000;
  WorkControl control;
  ASSERT_TRUE(stress->run(control).has_value());
  EXPECT_EQ(stress->record().covered_bytes, 512 * mib);
}

TEST(MemoryStress, TooLittleMemoryForTheThreadsIsRefused) {
  MemoryStressPlan plan;
  plan.threads = 4;
  plan.bytes = 6 * mib;
  auto stress = MemoryStress::prepare(plan);
  ASSERT_FALSE(stress.has_value());
  EXPECT_EQ(stress.error(),
            "Not enough memory for the memory stress test: 6 "
            "MiB for 4 threads (at least 2 MiB each)");
}

}  // namespace
}  // namespace zirtavo::workload
