// The facts a verifier records when it detects an error: where the wrong value was, what was
// expected and read, a second look at it, and which worker found it on which processor; then
// through the driver, which adds the time since the test's start.

#include <atomic>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "driver/execute_faults.hpp"
#include "linpack/linpack.hpp"
#include "support/desktop_snapshot.hpp"
#include "support/scratch_folder.hpp"
#include "workload/cpu.hpp"
#include "workload/faults.hpp"
#include "workload/memory.hpp"
#include "workload/parallel.hpp"
#include "workload/storage.hpp"
#include "workload/workload.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;

// The multiplier of the test pattern: word i of a first pass holds i × k modulo 2^64. It is odd,
// so word 0 is the one index whose value is 0. The tests compute their expected values from this
// constant, so it must stay equal to the one the verifiers write with.
constexpr std::uint64_t k = 0x9E3779B97F4A7C15;

using testing::DesktopSnapshot;
using testing::Scratch;

// The size is in MiB: 2 gives 262144 words of 8 bytes, two chunks of 131072, which is what puts
// word 131077 within range.
workload::MemoryBuffer buffer(std::uint64_t mib) {
  auto reserved = workload::MemoryBuffer::reserve(mib);
  EXPECT_TRUE(reserved.has_value());
  return std::move(*reserved);
}

// Each case flips one bit after the pattern is written and before it is verified. The transient
// case flips the same bit back just before the second look, so that look finds the expected value.
TEST(MemoryFacts, OneFlippedBitIsLocatedWithItsMaskAndReadAgainStillWrongOrRightAgain) {
  struct Case {
    const char* name;
    std::size_t word;
    int bit;
    bool restore_before_reread;
    Reread reread;
  };
  // Word 131077 is in the second chunk: its offset counts from the buffer's start.
  const Case cases[] = {
      {"stuck", 10, 0, false, Reread::still_wrong},
      {"stuck high bit", 131077, 63, false, Reread::still_wrong},
      {"transient", 4000, 17, true, Reread::right_again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first failure is kept in the control, so each case needs a fresh one.
    WorkControl control;
    workload::Faults faults;
    faults.memory_after_write = [&](std::span<std::uint64_t> words) { words[c.word] ^= std::uint64_t{1} << c.bit; };
    if (c.restore_before_reread) {
      faults.memory_before_reread = [&](std::span<std::uint64_t> words, std::size_t index) {
        EXPECT_EQ(index, c.word);
        words[index] ^= std::uint64_t{1} << c.bit;
      };
    }
    ASSERT_FALSE(workload::memory_with_faults(buffer(2), control, faults).has_value());
    const auto& facts = control.failure->facts();
    ASSERT_TRUE(facts.has_value());
    // Offsets are in bytes: word 10 gives 80, and word 131077 gives 1048616, which is 40 bytes
    // into the second chunk.
    EXPECT_EQ(facts->buffer_offset, c.word * 8);
    // The first pass writes word i as i × K.
    EXPECT_EQ(facts->expected, c.word * k);
    // This is the value of the first look. It stays the wrong one even in the transient case,
    // where the word has been put right by the time of the second look.
    EXPECT_EQ(facts->read, (c.word * k) ^ (std::uint64_t{1} << c.bit));
    EXPECT_EQ(facts->value_bits, 64);
    EXPECT_EQ(facts->differing_bits(), std::uint64_t{1} << c.bit);
    EXPECT_EQ(facts->differing_bit_count(), 1);
    EXPECT_EQ(facts->mismatching_words, 1u);
    EXPECT_EQ(facts->reread, c.reread);
    EXPECT_FALSE(facts->worker.has_value());
  }
}

TEST(MemoryFacts, EveryWrongWordOfTheChunkIsCountedAndAnotherValueOnRereadIsDifferent) {
  WorkControl control;
  workload::Faults faults;
  faults.memory_after_write = [](std::span<std::uint64_t> words) {
    words[7] = 0;  // word 7 is 7 × K, never 0
    words[9] ^= 0xFF00;
    words[131072 + 1] ^= 1;  // second chunk: not counted in the first one
  };
  // 42 is neither the expected 7 × k nor the 0 read first, so the second look counts as a third
  // value.
  faults.memory_before_reread = [](std::span<std::uint64_t> words, std::size_t index) { words[index] = 42; };
  ASSERT_FALSE(workload::memory_with_faults(buffer(2), control, faults).has_value());
  const auto& facts = control.failure->facts();
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->buffer_offset, 56u);
  EXPECT_EQ(facts->read, 0u);
  // The word was read as 0, so the bits that differ are exactly the bits set in 7 × k.
  EXPECT_EQ(facts->differing_bit_count(), std::popcount(7 * k));
  EXPECT_EQ(facts->mismatching_words, 2u);
  EXPECT_EQ(facts->reread, Reread::different);
}

TEST(StorageFacts, BytesChangedOnDiskAreLocatedAndTheDeviceGivesTheSameWrongDataAgain) {
  // Byte 12345 of block 2 (a word's byte 1), changed to 0x5A on the device after the flush.
  Scratch scratch("zirtavo-facts-");
  auto test = workload::StorageTest::prepare(scratch.path, 3);
  ASSERT_TRUE(test.has_value()) << test.error();
  const std::uint64_t offset = 2 * 1048576 + 12345;
  WorkControl control;
  workload::Faults faults;
  faults.storage_before_read = [&](const fs::path& file, std::uint64_t) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(stream.is_open());
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.put(static_cast<char>(0x5A));
    stream.flush();
  };
  ASSERT_FALSE(workload::storage_with_faults(std::move(*test), control, faults).has_value());
  const auto& facts = control.failure->facts();
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->file_offset, offset);
  // The word at byte 12344 of the file is word 1543 of the first pass, 1543 × K, stored
  // little-endian: the changed byte is the word's second byte.
  const std::uint64_t word = (offset / 8) * k;
  EXPECT_EQ(facts->expected, (word >> 8) & 0xFF);
  EXPECT_EQ(facts->read, 0x5Au);
  EXPECT_EQ(facts->value_bits, 8);
  EXPECT_EQ(facts->reread, Reread::still_wrong);
}

TEST(CpuFacts, TheFaultyWorkerIsNamedWithAProcessorOfThisMachineAndItsBatchesBefore) {
  // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the bound
  // below meaningful.
  const std::uint64_t processors = std::max(1u, std::thread::hardware_concurrency());
  for (const std::uint64_t faulty : {0u, 1u}) {
    WorkControl control;
    workload::Faults faults;
    // An inverse addend that is off by one no longer undoes the forward step, so verification
    // fails. The next line limits this to one worker, which lets the test check that the right one
    // is blamed.
    faults.cpu_inverse_addend = workload::cpu_inverse_addend + 1;
    faults.cpu_faulty_worker = faulty;
    auto outcome = workload::parallel(
        2, [&](std::uint64_t index, WorkControl& shared) { return workload::cpu_with_faults(index, shared, faults); },
        control);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "CPU verification failed in worker " + std::to_string(faulty));
    const auto& facts = control.failure->facts();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->worker, faulty);
    ASSERT_TRUE(facts->logical_processor.has_value());
    EXPECT_LT(*facts->logical_processor, processors);
    // The faulty worker fails its very first batch.
    EXPECT_EQ(facts->verified_before, 0u);
  }
}

TEST(LinpackFacts, ADisturbedSolutionGivesItsResidualWorkerAndSolvesBefore) {
  WorkControl control;
  std::uint64_t solves = 0;
  linpack::TestHooks hooks;
  hooks.solution = [&](std::span<double> solution) {
    // The count is compared before it is incremented, so the third solve is disturbed and two good
    // ones come before it.
    if (solves++ == 2) solution[5] += 1.0;
  };
  // The first argument is the worker's number, which comes back in the facts.
  auto outcome = linpack::run_with_hooks(1, control, hooks);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Le résidu numérique LINPACK dépasse la tolérance.");
  const auto& facts = control.failure->facts();
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->worker, 1u);
  EXPECT_EQ(facts->verified_before, 2u);
  ASSERT_TRUE(facts->residual.has_value());
  EXPECT_GT(*facts->residual, linpack::residual_tolerance);
  EXPECT_FALSE(facts->pivot.has_value());
  EXPECT_TRUE(facts->logical_processor.has_value());
}

TEST(GpuCheckFacts, TheWrongWordOrPixelIsGivenWithItsExpectedAndReadValues) {
  // Four VRAM words of phase 0, the third one wrong.
  std::vector<std::byte> words(16);
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The product wraps at 32 bits: word 2 should be 0x3C6EF362, and 7 is stored in its place.
    const std::uint32_t value = i == 2 ? 7u : i * 0x9E3779B1u;
    std::memcpy(words.data() + 4 * i, &value, 4);
  }
  FailureFacts vram;
  EXPECT_FALSE(check_vram_words(words, 0, &vram).has_value());
  EXPECT_EQ(vram.word_index, 2u);
  EXPECT_EQ(vram.expected, 2u * 0x9E3779B1u);
  EXPECT_EQ(vram.read, 7u);
  EXPECT_EQ(vram.value_bits, 32);

  // A 512 × 512 frame whose tags are right but pixel (3, 1) of frame 5.
  std::vector<std::byte> frame(512 * 512 * 4);
  for (std::size_t i = 0; i < 512 * 512; ++i) {
    // The tag is the fourth byte of each pixel: column xor row xor frame number, cut to 8 bits.
    // The other three bytes stay 0.
    frame[4 * i + 3] = static_cast<std::byte>(((i % 512) ^ (i / 512) ^ 5) & 255);
  }
  // Pixel (3, 1) has index 1 × 512 + 3 = 515 and should carry the tag 3 ^ 1 ^ 5 = 7, so 0 is
  // wrong.
  frame[4 * (512 + 3) + 3] = std::byte{0};
  FailureFacts pixel;
  EXPECT_FALSE(check_frame(frame, 5, &pixel).has_value());
  EXPECT_EQ(pixel.pixel_index, 515u);
  EXPECT_EQ(pixel.expected, (3u ^ 1u ^ 5u));
  EXPECT_EQ(pixel.read, 0u);

  // The same frame with its tag right has no scene: the centre pixel is named.
  frame[4 * (512 + 3) + 3] = static_cast<std::byte>(3 ^ 1 ^ 5);
  FailureFacts scene;
  EXPECT_FALSE(check_frame(frame, 5, &scene).has_value());
  EXPECT_EQ(scene.pixel_index, 256u * 512 + 256);
  // A missing scene is not a mismatch with one known value, so no expected value is given.
  EXPECT_FALSE(scene.expected.has_value());
}

TEST(DriverFacts, AFailedRowCarriesItsFactsWithTheTimeSinceTheStartAndACombinedTestItsParts) {
  struct Case {
    Kind kind;
    std::optional<Kind> part;
    std::size_t parts;
  };
  const Case cases[] = {{Kind::memory, std::nullopt, 0}, {Kind::cpu_ram, Kind::memory, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(json_name(c.kind)));
    DesktopSnapshot snapshot;
    std::atomic<bool> cancel{false};
    ExecuteFaults faults;
    std::atomic<int> passes{0};
    // The second pass is corrupted, about a pass's time after the start.
    faults.faults.memory_after_write = [&](std::span<std::uint64_t> words) {
      if (passes++ == 1) words[77] ^= 4;
    };
    zirtavo::Test test{c.kind, 3, 1, 4, std::nullopt, std::nullopt};
    const TestOutcome outcome = execute_test_with_faults(test, snapshot, nullptr, cancel, 1, {}, faults);
    EXPECT_EQ(outcome.row.status, Status::failed);
    EXPECT_EQ(outcome.row.detail, "RAM mismatch at buffer byte 616");
    ASSERT_TRUE(outcome.facts.failure.has_value());
    const FailureFacts& facts = *outcome.facts.failure;
    EXPECT_EQ(facts.buffer_offset, 616u);
    EXPECT_EQ(facts.part, c.part);
    ASSERT_TRUE(facts.elapsed_ms.has_value());
    EXPECT_LE(*facts.elapsed_ms, outcome.row.elapsed_ms);
    ASSERT_EQ(outcome.facts.parts.size(), c.parts);
    if (c.parts == 2) {
      EXPECT_EQ(outcome.facts.parts[0].kind, Kind::cpu);
      EXPECT_EQ(outcome.facts.parts[0].work_unit, "verified_batches");
      EXPECT_EQ(outcome.facts.parts[1].kind, Kind::memory);
      EXPECT_EQ(outcome.facts.parts[1].work_unit, "verified_bytes");
      // The memory part verified its first pass of 4 MiB before the fault.
      EXPECT_EQ(outcome.facts.parts[1].verified, 4u << 20);
    }
  }
}

TEST(DriverFacts, APassingCombinedTestTellsWhatEachPartVerified) {
  DesktopSnapshot snapshot;
  std::atomic<bool> cancel{false};
  zirtavo::Test test{Kind::cpu_ram, 1, 1, 2, std::nullopt, std::nullopt};
  const TestOutcome outcome = execute_test_with_faults(test, snapshot, nullptr, cancel, 1, {}, ExecuteFaults{});
  EXPECT_EQ(outcome.row.status, Status::passed);
  EXPECT_FALSE(outcome.facts.failure.has_value());
  ASSERT_EQ(outcome.facts.parts.size(), 2u);
  EXPECT_GT(outcome.facts.parts[0].verified, 0u);
  EXPECT_GE(outcome.facts.parts[1].verified, 2u << 20);
  EXPECT_EQ(outcome.facts.parts[1].verified % (1u << 20), 0u);
}

}  // namespace
}  // namespace zirtavo
