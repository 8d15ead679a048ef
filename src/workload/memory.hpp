#pragma once
// The memory test: a RAM buffer written with a known pattern, read back and compared word by
// word, then written with the complement, until the run is stopped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/result.hpp"
#include "core/work_control.hpp"

namespace zirtavo::workload {

// A zero-filled buffer of 64-bit words, a whole number of MiB, owned by a memory test.
class MemoryBuffer {
 public:
  // Reserves and zero-fills `mib` MiB (which touches every page), or says why it could not.
  static Result<MemoryBuffer> reserve(std::uint64_t mib);

  std::span<std::uint64_t> words() { return {words_.get(), count_}; }
  std::span<const std::uint64_t> words() const { return {words_.get(), count_}; }
  std::uint64_t mib() const;

 private:
  struct Release {
    void operator()(std::uint64_t* words) const;
  };
  MemoryBuffer(std::unique_ptr<std::uint64_t[], Release> words, std::size_t count);

  std::unique_ptr<std::uint64_t[], Release> words_;
  std::size_t count_ = 0;
};

// Runs the write-and-verify passes over the buffer until `stop`, releasing the buffer at the
// end. Fails with "RAM mismatch at buffer byte " + the offset of the first differing word.
Result<void> memory(MemoryBuffer buffer, WorkControl& control);

}  // namespace zirtavo::workload
