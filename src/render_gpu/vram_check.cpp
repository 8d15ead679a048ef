#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "render_gpu/graphics.hpp"

namespace zirtavo {

static_assert(std::endian::native == std::endian::little, "the mapped words are read as little-endian");

Result<void> check_vram_words(std::span<const std::byte> bytes, std::uint32_t phase, FailureFacts* facts) {
  constexpr std::uint32_t step = 0x9E3779B1u;
  // Blocks of words are compared by OR-ing their differences, a loop the compiler vectorises;
  // only a block that differs is scanned again for its first bad word.
  constexpr std::size_t block = 4096;
  const std::size_t count = bytes.size() / 4;
  const std::byte* data = bytes.data();
  for (std::size_t start = 0; start < count; start += block) {
    const std::size_t end = std::min(count, start + block);
    // The index term grows by `step` per word: an addition vectorises where a multiplication by
    // the index would need instructions the baseline x86-64 target lacks.
    std::uint32_t term = static_cast<std::uint32_t>(start) * step;
    std::uint32_t difference = 0;
    for (std::size_t i = start; i < end; ++i) {
      std::uint32_t word = 0;
      std::memcpy(&word, data + 4 * i, 4);
      difference |= word ^ term ^ phase;
      term += step;
    }
    if (difference == 0) continue;
    for (std::size_t i = start; i < end; ++i) {
      std::uint32_t word = 0;
      std::memcpy(&word, data + 4 * i, 4);
      const std::uint32_t expected = (static_cast<std::uint32_t>(i) * step) ^ phase;
      if (word != expected) {
        if (facts != nullptr) {
          facts->word_index = i;
          facts->expected = expected;
          facts->read = word;
          facts->value_bits = 32;
        }
        return fail("Erreur de mémoire graphique à l’octet " + std::to_string(4 * i) + ".");
      }
    }
  }
  return {};
}

}  // namespace zirtavo
