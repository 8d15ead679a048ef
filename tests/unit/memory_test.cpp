#include "workload/memory.hpp"

#include <gtest/gtest.h>

#include "workload/faults.hpp"

namespace zirtavo::workload {
namespace {

constexpr std::uint64_t k = 0x9E3779B97F4A7C15;

MemoryBuffer reserve(std::uint64_t mib) {
  auto buffer = MemoryBuffer::reserve(mib);
  EXPECT_TRUE(buffer.has_value());
  return std::move(*buffer);
}

TEST(MemoryBuffer, IsZeroFilledWholeMebibytes) {
  auto buffer = reserve(2);
  EXPECT_EQ(buffer.mib(), 2u);
  ASSERT_EQ(buffer.words().size(), 2u * 131072);
  for (std::uint64_t word : buffer.words()) ASSERT_EQ(word, 0u);
}

TEST(MemoryBuffer, ReservationFailuresCarryTheirCause) {
  // 2^43 MiB is 2^63 bytes, beyond the largest object; 2^42 MiB (4 EiB) no allocator can give.
  auto too_large = MemoryBuffer::reserve(std::uint64_t{1} << 43);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(),
            "memory allocation failed because the computed capacity exceeded the collection's maximum");
  auto refused = MemoryBuffer::reserve(std::uint64_t{1} << 42);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "memory allocation failed because the memory allocator returned an error");
}

TEST(MemoryRun, PassesAlternateThePatternAndCountEveryChunk) {
  WorkControl control;
  int passes = 0;
  Faults faults;
  faults.memory_after_write = [&](std::span<std::uint64_t> words) {
    // First pass: word i holds i × K; second pass: its complement.
    const std::uint64_t mask = passes % 2 == 0 ? 0 : ~std::uint64_t{0};
    for (std::size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], (i * k) ^ mask) << i;
    if (passes == 1) {
      EXPECT_EQ(words[0], 0xFFFFFFFFFFFFFFFFu);
    }
    if (++passes == 3) control.request_stop();
  };
  ASSERT_TRUE(memory_with_faults(reserve(2), control, faults).has_value());
  EXPECT_EQ(passes, 3);
  // Two full passes of 2 MiB; the third was stopped before its verify phase.
  EXPECT_EQ(control.verified.load(), 2u * 2 * 1048576);
}

TEST(MemoryRun, AChangedWordIsLocatedWhicheverByteChanged) {
  struct Case {
    std::size_t word;
    std::uint64_t verified_before;
    const char* message;
  };
  // Word 10 is byte 80 of the first chunk; word 131077 is byte 1048616, in the second chunk,
  // after the first chunk was counted.
  const Case cases[] = {
      {10, 0, "RAM mismatch at buffer byte 80"},
      {131077, 1048576, "RAM mismatch at buffer byte 1048616"},
  };
  for (const auto& c : cases) {
    for (int byte = 0; byte < 8; ++byte) {
      WorkControl control;
      Faults faults;
      faults.memory_after_write = [&](std::span<std::uint64_t> words) {
        words[c.word] ^= std::uint64_t{0x01} << (8 * byte);
      };
      auto outcome = memory_with_faults(reserve(2), control, faults);
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), c.message) << byte;
      EXPECT_EQ(control.verified.load(), c.verified_before);
    }
  }
}

TEST(MemoryRun, AFaultInTheSecondPassIsCaughtToo) {
  WorkControl control;
  int passes = 0;
  Faults faults;
  faults.memory_after_write = [&](std::span<std::uint64_t> words) {
    if (++passes == 2) words[3] = ~words[3] ^ 1;  // any change will do
  };
  auto outcome = memory_with_faults(reserve(1), control, faults);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "RAM mismatch at buffer byte 24");
  EXPECT_EQ(control.verified.load(), 1048576u);
}

TEST(MemoryRun, StopAlreadySetReturnsSuccessWithNothingCounted) {
  WorkControl control;
  control.request_stop();
  EXPECT_TRUE(memory(reserve(1), control).has_value());
  EXPECT_EQ(control.verified.load(), 0u);
}

}  // namespace
}  // namespace zirtavo::workload
