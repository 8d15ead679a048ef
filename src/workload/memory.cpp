/*
 * Exercises RAM by streaming an index-dependent pattern over a buffer, comparing it chunk by
 * chunk, and repeating with every bit inverted. MemoryBuffer::reserve hands out an owned, aligned,
 * zeroed block; memory_with_faults takes it by value, so the block is freed once the run is over.
 * Each pass writes its chunks before it verifies the first one. WorkControl brings the stop
 * request in and carries the verified byte count and the failure facts out. A mismatch is
 * described by memory_failure and ends the run, unless blind_detectors is set.
 */
#include "workload/memory.hpp"

#include <chrono>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <thread>
#include <new>
#include <string>
#include <utility>

#include "workload/faults.hpp"
#include "workload/pattern.hpp"

namespace zirtavo::workload {

namespace {

// Cache-line alignment lets the write phase use aligned streaming stores throughout.
constexpr std::align_val_t buffer_alignment{64};

// How long the memory test waits before it reads a wrong word again.
constexpr auto reread_pause = std::chrono::milliseconds(1);

// The volatile access makes the compiler issue a real load each time, so a second read cannot be
// folded into the value of the first.
std::uint64_t read_word(const std::uint64_t& word) { return *static_cast<const volatile std::uint64_t*>(&word); }

// The facts of a wrong word at `index`, found in the chunk that starts at `first`. The word is
// read again a moment later from memory, its cache line flushed first, to tell a stuck bit or
// cell from a transient read error.
FailureFacts memory_failure(std::span<std::uint64_t> words, std::size_t first, std::size_t index,
                            std::uint64_t pattern, const Faults& faults) {
  FailureFacts facts;
  const std::uint64_t expected = pattern_word(index, pattern);
  const std::uint64_t read = read_word(words[index]);
  facts.buffer_offset = index * sizeof(std::uint64_t);
  facts.expected = expected;
  facts.read = read;
  facts.value_bits = 64;
  std::uint64_t mismatching = 0;
  // Covers the whole 1 MiB chunk, so `first` must have words_per_mib words from there on.
  for (std::size_t i = first; i < first + words_per_mib; ++i) {
    if (read_word(words[i]) != pattern_word(i, pattern)) ++mismatching;
  }
  facts.mismatching_words = mismatching;
  if (faults.memory_before_reread) faults.memory_before_reread(words, index);
  std::this_thread::sleep_for(reread_pause);
  // The flush evicts the line and the fence orders that before the next load, which could
  // otherwise be answered from the cache.
  _mm_clflush(&words[index]);
  _mm_mfence();
  const std::uint64_t again = read_word(words[index]);
  facts.reread = again == read ? Reread::still_wrong : again == expected ? Reread::right_again : Reread::different;
  return facts;
}

}  // namespace

void MemoryBuffer::Release::operator()(std::uint64_t* words) const { ::operator delete(words, buffer_alignment); }

MemoryBuffer::MemoryBuffer(std::unique_ptr<std::uint64_t[], Release> words, std::size_t count)
    : words_(std::move(words)), count_(count) {}

std::uint64_t MemoryBuffer::mib() const { return count_ / words_per_mib; }

Result<MemoryBuffer> MemoryBuffer::reserve(std::uint64_t mib) {
  constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // Dividing the limit keeps the check itself from overflowing. With a 64-bit ptrdiff_t,
  // 8796093022207 MiB still passes; one more would make 2^63 bytes.
  if (mib > largest / bytes_per_mib) {
    return fail("memory allocation failed because the computed capacity exceeded the collection's maximum");
  }
  const std::size_t bytes = static_cast<std::size_t>(mib) * bytes_per_mib;
  void* raw = ::operator new(bytes, buffer_alignment, std::nothrow);
  if (raw == nullptr) return fail("memory allocation failed because the memory allocator returned an error");
  std::unique_ptr<std::uint64_t[], Release> words(static_cast<std::uint64_t*>(raw));
  std::memset(raw, 0, bytes);
  return MemoryBuffer(std::move(words), bytes / sizeof(std::uint64_t));
}

Result<void> memory(MemoryBuffer buffer, WorkControl& control) { return memory_with_faults(std::move(buffer), control, {}); }

Result<void> memory_with_faults(MemoryBuffer buffer, WorkControl& control, const Faults& faults) {
  const std::span<std::uint64_t> words = buffer.words();
  const std::size_t chunks = words.size() / words_per_mib;
  std::uint64_t pattern = 0;
  while (!control.stopping()) {
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
      if (control.stopping()) return {};
      const std::size_t first = chunk * words_per_mib;
      stream_pattern(words.subspan(first, words_per_mib), first, pattern);
    }
    if (faults.memory_after_write) faults.memory_after_write(words);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
      if (control.stopping()) return {};
      const std::size_t first = chunk * words_per_mib;
      auto bad = find_pattern_mismatch(words.subspan(first, words_per_mib), first, pattern);
      if (bad && !faults.blind_detectors) {
        // `*bad` counts from the start of the chunk: word 5 of chunk 2 is word 262144 + 5 = 262149
        // of the buffer, reported as byte 2097192.
        control.record_failure(memory_failure(words, first, first + *bad, pattern, faults));
        return fail("RAM mismatch at buffer byte " + std::to_string((first + *bad) * sizeof(std::uint64_t)));
      }
      control.add(bytes_per_mib);
    }
    // Complementing the pattern word complements each stored word, so two consecutive passes put
    // both 0 and 1 into every bit.
    pattern = ~pattern;
  }
  return {};
}

}  // namespace zirtavo::workload
