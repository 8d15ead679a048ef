/*
 * Owns a private anonymous mapping from reserve() until release(), and separately translates a
 * virtual address into a physical one through pagemap. A null base_ marks a region that holds
 * nothing: moving from a region or releasing it leads there, lock() then refuses, and a further
 * release() does nothing. The destructor and move assignment both go through release(), so a
 * mapping is given back once.
 */
#include "platform/memory_region.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zirtavo::platform {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

std::size_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

}  // namespace

Result<MemoryRegion> MemoryRegion::reserve(std::size_t bytes) {
  const std::size_t page = page_size();
  if (bytes == 0) return fail("An empty memory region was asked for");
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192. The rounded size is
  // what lock() checks against and munmap receives.
  const std::size_t rounded = (bytes + page - 1) / page * page;
  void* base = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return fail(system_text(errno));
  // Huge pages cut the page-table walks of a sweep over gigabytes; a system
  // without them (or with them turned off) simply says no.
  const bool huge = madvise(base, rounded, MADV_HUGEPAGE) == 0;
  return MemoryRegion(base, rounded, huge);
}

// Emptying the source keeps its destructor from unmapping memory that now belongs here.
MemoryRegion::MemoryRegion(MemoryRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      huge_pages_(other.huge_pages_),
      locked_bytes_(std::exchange(other.locked_bytes_, 0)) {}

MemoryRegion& MemoryRegion::operator=(MemoryRegion&& other) noexcept {
  // Without this test, self-assignment would unmap the region's own memory.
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
  // Compared by subtraction because offset + bytes could overflow; the first test ensures that
  // bytes_ - offset does not wrap.
  if (offset > bytes_ || bytes > bytes_ - offset) return fail("The range to lock is outside the memory region");
  if (mlock(static_cast<char*>(base_) + offset, bytes) != 0) return fail(system_text(errno));
  locked_bytes_ += bytes;
  return {};
}

void MemoryRegion::release() {
  if (base_ == nullptr) return;
  // munmap also unlocks; the pages go back to the system at once.
  munmap(base_, bytes_);
  base_ = nullptr;
  bytes_ = 0;
  locked_bytes_ = 0;
}

std::optional<std::uint64_t> physical_address(const void* address, const std::filesystem::path& root) {
  const int fd = open((root / "proc/self/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::size_t page = page_size();
  const auto virtual_address = reinterpret_cast<std::uintptr_t>(address);
  std::uint64_t entry = 0;
  // Pagemap holds one 8-byte entry per virtual page. With 4096-byte pages, address 0x12345678 lies
  // in page 0x12345, whose entry is at offset 0x91a28.
  const off_t at = static_cast<off_t>(virtual_address / page * sizeof entry);
  const ssize_t got = pread(fd, &entry, sizeof entry, at);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof entry)) return std::nullopt;
  // Bit 63: present; bits 0-54: the page frame number, which reads 0 without
  // the privilege.
  constexpr std::uint64_t present = std::uint64_t{1} << 63;
  constexpr std::uint64_t frame_mask = (std::uint64_t{1} << 55) - 1;
  // A page that is not in memory, for example never touched or swapped out, has no physical
  // address.
  if ((entry & present) == 0) return std::nullopt;
  const std::uint64_t frame = entry & frame_mask;
  if (frame == 0) return std::nullopt;
  // The offset within the page is the same on both sides: frame 0x200 and page offset 0x678 give
  // 0x200678.
  return frame * page + virtual_address % page;
}

}  // namespace zirtavo::platform
