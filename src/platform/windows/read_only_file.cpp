/*
 * Reads the facts and contents of files through Win32 handles. file_facts opens a path just long
 * enough to query it, while ReadOnlyFile::open keeps the handle in State for facts and
 * read_at_most to use. Both queries end in facts_of, so a size means the same from either. The
 * handles sit in Handle objects, which close them on every return path.
 */
#include "platform/read_only_file.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

using windows::Handle;
using windows::last_error_text;

namespace {

FileFacts facts_of(DWORD attributes, std::uint64_t size) {
  // A regular file is anything that is neither a folder nor a device.
  const bool regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return FileFacts{regular, regular ? size : 0};
}

}  // namespace

struct ReadOnlyFile::State {
  Handle file;
};

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so a folder yields facts here
// instead of an error.
Result<FileFacts> file_facts(const std::filesystem::path& path) {
  // Opening the path follows links, as the facts are about what it leads to.
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  Handle opened(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  // The error text is built before `opened` is destroyed, so closing the handle cannot replace the
  // last error.
  if (!GetFileInformationByHandle(handle, &info)) return fail(last_error_text());
  return facts_of(info.dwFileAttributes, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  auto state = std::make_unique<State>();
  state->file = Handle(handle);
  return ReadOnlyFile(std::move(state));
}

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

Result<FileFacts> ReadOnlyFile::facts() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(state_->file.get(), &info)) return fail(last_error_text());
  return facts_of(info.dwFileAttributes, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
}

// Reads on from the handle's current position, so a second call continues where the first stopped.
Result<std::string> ReadOnlyFile::read_at_most(std::size_t limit) {
  std::string text(limit, '\0');
  std::size_t total = 0;
  while (total < limit) {
    // ReadFile takes a DWORD length, so a large read goes in pieces of at most 1 GiB.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(limit - total, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(state_->file.get(), text.data() + total, length, &got, nullptr)) return fail(last_error_text());
    // Success with no bytes is the end of the file; the unused tail is cut off below.
    if (got == 0) break;
    total += got;
  }
  text.resize(total);
  return text;
}

}  // namespace zirtavo::platform
