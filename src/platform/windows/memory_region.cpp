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
      locked_(std::exchange(other.locked_, false)) {}

MemoryRegion& MemoryRegion::operator=(MemoryRegion&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    huge_pages_ = other.huge_pages_;
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

MemoryRegion::~MemoryRegion() { release(); }

Result<void> MemoryRegion::lock() {
  if (base_ == nullptr) return fail("The memory region was given back");
  // A process may lock only what fits in its minimum working set: raise both
  // bounds by the region first.
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  HANDLE self = GetCurrentProcess();
  if (!GetProcessWorkingSetSize(self, &minimum, &maximum)) return fail(windows::last_error_text());
  if (!SetProcessWorkingSetSize(self, minimum + bytes_, maximum + bytes_)) return fail(windows::last_error_text());
  if (!VirtualLock(base_, bytes_)) {
    const std::string text = windows::last_error_text();
    SetProcessWorkingSetSize(self, minimum, maximum);
    return fail(text);
  }
  locked_ = true;
  return {};
}

void MemoryRegion::release() {
  if (base_ == nullptr) return;
  if (locked_) {
    VirtualUnlock(base_, bytes_);
    SIZE_T minimum = 0;
    SIZE_T maximum = 0;
    HANDLE self = GetCurrentProcess();
    if (GetProcessWorkingSetSize(self, &minimum, &maximum) && minimum > bytes_ && maximum > bytes_) {
      SetProcessWorkingSetSize(self, minimum - bytes_, maximum - bytes_);
    }
  }
  VirtualFree(base_, 0, MEM_RELEASE);
  base_ = nullptr;
  bytes_ = 0;
  locked_ = false;
}

// Windows tells physical addresses to drivers only.
std::optional<std::uint64_t> physical_address(const void*, const std::filesystem::path&) { return std::nullopt; }

}  // namespace zirtavo::platform
