#include "platform/memory_region.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

std::size_t page_size() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize > 0 ? info.dwPageSize : 4096;
}

}  // namespace

Result<MemoryRegion> MemoryRegion::reserve(std::size_t bytes) {
  if (bytes == 0) return fail("An empty memory region was asked for");
  const std::size_t page = page_size();
  const std::size_t rounded = (bytes + page - 1) / page * page;
  // Large pages need the "lock pages in memory" privilege, which an ordinary
  // account lacks and which takes a new logon to grant: the region uses normal
  // pages.
  void* base = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) return fail(windows::last_error_text());
  return MemoryRegion(base, rounded, false);
}

MemoryRegion::MemoryRegion(MemoryRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      huge_pages_(other.huge_pages_),
      locked_bytes_(std::exchange(other.locked_bytes_, 0)) {}

MemoryRegion& MemoryRegion::operator=(MemoryRegion&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    huge_pages_ = other.huge_pages_;
    locked_bytes_ = std::exchange(other.locked_bytes_, 0);
  }
  return *this;
}

MemoryRegion::~MemoryRegion() { release(); }

Result<void> MemoryRegion::lock(std::size_t offset, std::size_t bytes) {
  if (base_ == nullptr) return fail("The memory region was given back");
  if (offset > bytes_ || bytes > bytes_ - offset) return fail("The range to lock is outside the memory region");
  // A process may lock only what fits in its minimum working set: raise both bounds by the
  // range first.
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  HANDLE self = GetCurrentProcess();
  if (!GetProcessWorkingSetSize(self, &minimum, &maximum)) return fail(windows::last_error_text());
  if (!SetProcessWorkingSetSize(self, minimum + bytes, maximum + bytes)) return fail(windows::last_error_text());
  if (!VirtualLock(static_cast<char*>(base_) + offset, bytes)) {
    const std::string text = windows::last_error_text();
    SetProcessWorkingSetSize(self, minimum, maximum);
    return fail(text);
  }
  locked_bytes_ += bytes;
  return {};
}

void MemoryRegion::release() {
  if (base_ == nullptr) return;
  if (locked_bytes_ > 0) {
    // The locked pieces run from the region's start.
    VirtualUnlock(base_, locked_bytes_);
    SIZE_T minimum = 0;
    SIZE_T maximum = 0;
    HANDLE self = GetCurrentProcess();
    if (GetProcessWorkingSetSize(self, &minimum, &maximum) && minimum > locked_bytes_ && maximum > locked_bytes_) {
      SetProcessWorkingSetSize(self, minimum - locked_bytes_, maximum - locked_bytes_);
    }
  }
  VirtualFree(base_, 0, MEM_RELEASE);
  base_ = nullptr;
  bytes_ = 0;
  locked_bytes_ = 0;
}

// Windows tells physical addresses to drivers only.
std::optional<std::uint64_t> physical_address(const void*, const std::filesystem::path&) { return std::nullopt; }

}  // namespace zirtavo::platform
