#include "workload/memory.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "workload/faults.hpp"
#include "workload/pattern.hpp"

namespace zirtavo::workload {

namespace {

// Cache-line alignment lets the write phase use aligned streaming stores throughout.
constexpr std::align_val_t buffer_alignment{64};

}  // namespace

void MemoryBuffer::Release::operator()(std::uint64_t* words) const { ::operator delete(words, buffer_alignment); }

MemoryBuffer::MemoryBuffer(std::unique_ptr<std::uint64_t[], Release> words, std::size_t count)
    : words_(std::move(words)), count_(count) {}

std::uint64_t MemoryBuffer::mib() const { return count_ / words_per_mib; }

Result<MemoryBuffer> MemoryBuffer::reserve(std::uint64_t mib) {
  constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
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
      if (auto bad = find_pattern_mismatch(words.subspan(first, words_per_mib), first, pattern)) {
        return fail("RAM mismatch at buffer byte " + std::to_string((first + *bad) * sizeof(std::uint64_t)));
      }
      control.add(bytes_per_mib);
    }
    pattern = ~pattern;
  }
  return {};
}

}  // namespace zirtavo::workload
