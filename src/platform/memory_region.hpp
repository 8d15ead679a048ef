#pragma once
// Memory reserved straight from the system for a test that covers most of the
// machine's RAM: one region per slice, page-aligned, asked to sit on huge pages
// where the system offers them, locked in RAM where the system allows, given
// back whole when the value ends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace zirtavo::platform {

class MemoryRegion {
 public:
  // Reserves `bytes` (rounded up to whole pages) of zero-filled memory. Nothing
  // is touched yet: the pages come when they are first written or when the
  // region is locked. A failure carries the operating system's text.
  static Result<MemoryRegion> reserve(std::size_t bytes);

  // An empty region, holding nothing.
  MemoryRegion() = default;
  MemoryRegion(MemoryRegion&& other) noexcept;
  MemoryRegion& operator=(MemoryRegion&& other) noexcept;
  MemoryRegion(const MemoryRegion&) = delete;
  MemoryRegion& operator=(const MemoryRegion&) = delete;
  ~MemoryRegion();

  std::span<std::uint64_t> words() const { return {static_cast<std::uint64_t*>(base_), bytes_ / 8}; }
  std::size_t bytes() const { return bytes_; }
  // Whether the system took the request to back the region with huge pages
  // (never required).
  bool huge_pages_advised() const { return huge_pages_; }

  // Locks `bytes` of the region from `offset` in RAM, which also brings in their pages; a
  // region is locked piece by piece, from its start. Refused (a locking limit, a missing
  // privilege): the operating system's text, and the region stays usable unlocked.
  Result<void> lock(std::size_t offset, std::size_t bytes);
  // Whether the whole region is locked.
  bool locked() const { return base_ != nullptr && locked_bytes_ == bytes_; }

  // Gives the region back to the system now; the value is then empty.
  void release();

 private:
  MemoryRegion(void* base, std::size_t bytes, bool huge_pages) : base_(base), bytes_(bytes), huge_pages_(huge_pages) {}

  void* base_ = nullptr;
  std::size_t bytes_ = 0;
  bool huge_pages_ = false;
  std::size_t locked_bytes_ = 0;
};

// The physical address of the byte at `address` in this process, where the
// system tells it: on Linux from `root`/proc/self/pagemap, which gives page
// frames to privileged processes only; nothing elsewhere or when refused.
std::optional<std::uint64_t> physical_address(const void* address, const std::filesystem::path& root = "/");

}  // namespace zirtavo::platform
