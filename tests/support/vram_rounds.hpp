#pragma once
// What the tests see of the VRAM check's read-backs: the words of a round, and a recorder of
// its first two rounds.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/work_control.hpp"
#include "render_gpu/graphics.hpp"

namespace zirtavo::testing {

// Word `index` of a read-back buffer, as the check wrote it.
inline std::uint32_t word_at(std::span<const std::byte> bytes, std::size_t index) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + 4 * index, 4);
  return word;
}

// Hooks that record each round's read-back size and its words 0, 1 and 262,143 (the last of
// one MiB), and stop the check after its second round. The vectors outlive the run.
inline GpuTestHooks record_two_vram_rounds(WorkControl& control, std::vector<std::size_t>& sizes,
                                           std::vector<std::uint32_t>& words) {
  GpuTestHooks hooks;
  hooks.on_readback = [&control, &sizes, &words](std::uint64_t round, std::span<const std::byte> bytes) {
    sizes.push_back(bytes.size());
    words.push_back(word_at(bytes, 0));
    words.push_back(word_at(bytes, 1));
    words.push_back(word_at(bytes, 262143));
    if (round == 1) control.request_stop();
  };
  return hooks;
}

}  // namespace zirtavo::testing
