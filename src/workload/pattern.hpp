#pragma once
// The word pattern that the memory and storage tests write and verify: word i of a pass holds
// (i × K modulo 2^64) XOR P, where P is the pass's pattern word.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zirtavo::workload {

inline constexpr std::uint64_t pattern_step = 0x9E3779B97F4A7C15;  // K
inline constexpr std::size_t bytes_per_mib = 1 << 20;
inline constexpr std::size_t words_per_mib = bytes_per_mib / sizeof(std::uint64_t);

// The value word `index` holds in a pass with pattern word `pattern`.
constexpr std::uint64_t pattern_word(std::uint64_t index, std::uint64_t pattern) {
  return (index * pattern_step) ^ pattern;
}

// Stores the pattern of words first_index, first_index + 1, ... into `words`, through the caches
// (for a block that is about to be copied elsewhere).
void write_pattern(std::span<std::uint64_t> words, std::uint64_t first_index, std::uint64_t pattern);

// The same values, stored past the caches: for buffers far larger than the caches, where the
// words should rest in memory and a cached store would first read the line it overwrites.
void stream_pattern(std::span<std::uint64_t> words, std::uint64_t first_index, std::uint64_t pattern);

// The position in `words` of the first word that differs from the pattern, or nothing.
std::optional<std::size_t> find_pattern_mismatch(std::span<const std::uint64_t> words, std::uint64_t first_index,
                                                 std::uint64_t pattern);

}  // namespace zirtavo::workload
