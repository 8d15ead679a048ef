/*
 * Checks the memory test pattern, in which the word at index n holds (n * k) ^ pattern and n
 * starts at the offset passed in. write_pattern and stream_pattern must produce the same words,
 * and find_pattern_mismatch must return the position of the first word that departs from them.
 */
#include "workload/pattern.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace zirtavo::workload {
namespace {

// The product wraps modulo 2^64; as k is odd, different indexes still give different words.
constexpr std::uint64_t k = 0x9E3779B97F4A7C15;

TEST(Pattern, WrittenWordsFollowTheFormulaForOddSpansAndOffsets) {
  // Sizes around the 16-word vector step, starting on unaligned words.
  for (const std::size_t count : {1u, 15u, 16u, 17u, 37u, 131072u}) {
    for (const std::uint64_t pattern : {std::uint64_t{0}, ~std::uint64_t{0}}) {
      // One extra word in front, filled with 7, shifts the span off the allocation's start and
      // shows any write before it.
      std::vector<std::uint64_t> cached(count + 1, 7), streamed(count + 1, 7);
      write_pattern({cached.data() + 1, count}, 1000, pattern);
      stream_pattern({streamed.data() + 1, count}, 1000, pattern);
      EXPECT_EQ(cached[0], 7u);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t expected = ((1000 + i) * k) ^ pattern;
        ASSERT_EQ(cached[i + 1], expected) << count << " " << i;
        ASSERT_EQ(streamed[i + 1], expected) << count << " " << i;
      }
    }
  }
}

TEST(Pattern, FirstWordsOfBothPasses) {
  std::vector<std::uint64_t> words(4);
  write_pattern(words, 0, 0);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0x9E3779B97F4A7C15u);
  write_pattern(words, 0, ~std::uint64_t{0});
  EXPECT_EQ(words[0], 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(words[1], ~std::uint64_t{0x9E3779B97F4A7C15});
}

TEST(Pattern, MismatchIsTheFirstDifferingWord) {
  constexpr std::size_t count = 131072 + 5;  // a tail after the vector part
  const std::uint64_t pattern = ~std::uint64_t{0};
  std::vector<std::uint64_t> words(count);
  write_pattern(words, 42, pattern);
  EXPECT_FALSE(find_pattern_mismatch(words, 42, pattern).has_value());
  // A wrong offset or a wrong pattern changes every word, so the first one is reported.
  EXPECT_EQ(find_pattern_mismatch(words, 43, pattern), std::optional<std::size_t>(0));
  EXPECT_EQ(find_pattern_mismatch(words, 42, 0), std::optional<std::size_t>(0));

  // These cover the first vector step and its edge, the middle, the last vector word (131071) and
  // both ends of the five-word tail.
  for (const std::size_t position : {0u, 3u, 4u, 15u, 16u, 70000u, 131071u, 131072u, 131076u}) {
    auto copy = words;
    copy[position] ^= std::uint64_t{1} << 63;
    EXPECT_EQ(find_pattern_mismatch(copy, 42, pattern), std::optional<std::size_t>(position));
    // A later difference does not hide the earlier one.
    copy[count - 1] ^= 1;
    // At 131076 the second flip hits the same word, so there is no later difference to test.
    if (position != count - 1) {
      EXPECT_EQ(find_pattern_mismatch(copy, 42, pattern), std::optional<std::size_t>(position));
    }
  }
}

}  // namespace
}  // namespace zirtavo::workload
