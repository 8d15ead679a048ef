// Temporary files on Windows: created with CREATE_NEW (never an existing file) and a delete
// disposition (the scratch file's from FILE_FLAG_DELETE_ON_CLOSE, an output's set on its handle
// until it is saved), so that the system removes them when the process ends however it ends;
// renamed into place with MoveFileExW without the replace flag; read back through a second,
// unbuffered handle so the read pass reaches the device instead of the system's file cache.

#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/random.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {

using windows::Handle;
using windows::last_error_text;

namespace {

// How many fresh names to try when a randomly named file already exists.
constexpr int creation_attempts = 16;

// Unbuffered reads need offsets, lengths and addresses that are multiples of the sector size;
// 4096 is a multiple of every sector size in use, and VirtualAlloc gives page-aligned memory.
constexpr std::size_t unbuffered_alignment = 4096;
constexpr std::size_t unbuffered_chunk = 1 << 20;

struct VirtualFree_ {
  void operator()(void* memory) const { VirtualFree(memory, 0, MEM_RELEASE); }
};

// Reads at `offset` through `handle`, which the caller positions with an OVERLAPPED offset.
Result<DWORD> read_once(HANDLE handle, std::uint64_t offset, void* into, DWORD length) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handle, into, length, &got, &position)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return DWORD{0};
    return fail(windows::system_text(error));
  }
  return got;
}

}  // namespace

Result<std::uint64_t> free_space(const std::filesystem::path& directory) {
  ULARGE_INTEGER available{};
  // The first figure is what this user may still write, after quotas.
  if (!GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) return fail(last_error_text());
  return static_cast<std::uint64_t>(available.QuadPart);
}

namespace {

// Marks the open file for deletion when its last handle closes, or takes the mark back.
bool set_delete_disposition(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

struct TemporaryFile::State {
  Handle file;
  // Opened by `drop_cached_pages`: reads then bypass the cache.
  Handle unbuffered;
  std::unique_ptr<void, VirtualFree_> bounce;
  bool delete_on_release = true;
  // Opened with FILE_FLAG_DELETE_ON_CLOSE: never persisted.
  bool scratch = false;
  // The delete disposition is set on the output file's handle.
  bool marked = false;

  ~State() {
    unbuffered.reset();
    // Marking the open file for deletion removes exactly the file we created, whatever its
    // path now leads to. An output file carries the mark already, unless a failed save took it
    // back.
    if (file.valid() && delete_on_release) set_delete_disposition(file.get(), true);
  }
};

TemporaryFile::TemporaryFile(std::unique_ptr<State> state, std::filesystem::path path)
    : state_(std::move(state)), path_(std::move(path)) {}
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept = default;
TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept = default;
TemporaryFile::~TemporaryFile() = default;

Result<TemporaryFile> TemporaryFile::create(const std::filesystem::path& directory, std::string_view prefix,
                                            std::size_t random_length, std::filesystem::path* attempted) {
  return open(directory, prefix, random_length, attempted, false);
}

Result<TemporaryFile> TemporaryFile::create_scratch(const std::filesystem::path& directory, std::string_view prefix,
                                                    std::size_t random_length) {
  return open(directory, prefix, random_length, nullptr, true);
}

Result<TemporaryFile> TemporaryFile::open(const std::filesystem::path& directory, std::string_view prefix,
                                          std::size_t random_length, std::filesystem::path* attempted, bool scratch) {
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < creation_attempts && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    auto suffix = random_alphanumeric(random_length);
    if (!suffix) return fail(suffix.error());
    std::filesystem::path path = directory / (std::string(prefix) + *suffix);
    if (attempted != nullptr) *attempted = path;
    auto state = std::make_unique<State>();
    state->scratch = scratch;
    // DELETE access lets the file be marked for deletion through its handle; sharing delete
    // lets it be renamed while open, and lets the scratch file, deleted when its last handle
    // closes, be opened a second time.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | (scratch ? FILE_FLAG_DELETE_ON_CLOSE : 0), nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      state->file = Handle(handle);
      // An output file carries the delete mark until it is saved: the system removes it with
      // the process's handles if the process ends first. Without the mark it is still deleted
      // when the value is dropped.
      state->marked = !scratch && set_delete_disposition(handle, true);
      return TemporaryFile(std::move(state), std::move(path));
    }
    error = GetLastError();
  }
  return fail(windows::system_text(error));
}

std::filesystem::path TemporaryFile::open_path() const { return path_; }

Result<void> TemporaryFile::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset + done);
    position.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD written = 0;
    if (!WriteFile(state_->file.get(), bytes.data() + done, length, &written, &position)) return fail(last_error_text());
    // A write that makes no progress would loop for ever; the device is full in practice.
    if (written == 0) return fail(windows::system_text(ERROR_DISK_FULL));
    done += written;
  }
  return {};
}

Result<std::size_t> TemporaryFile::read_at(std::uint64_t offset, std::span<std::byte> bytes) {
  State& state = *state_;
  if (!state.unbuffered.valid()) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD length = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      auto got = read_once(state.file.get(), offset + done, bytes.data() + done, length);
      if (!got) return fail(got.error());
      if (*got == 0) break;
      done += *got;
    }
    return done;
  }
  // Unbuffered: whole aligned blocks into an aligned buffer, of which the asked part is copied.
  if (!state.bounce) {
    void* memory = VirtualAlloc(nullptr, unbuffered_chunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (memory == nullptr) return fail(last_error_text());
    state.bounce.reset(memory);
  }
  auto* bounce = static_cast<std::byte*>(state.bounce.get());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t block_start = at - at % unbuffered_alignment;
    const std::size_t skip = static_cast<std::size_t>(at - block_start);
    const std::size_t wanted = std::min(bytes.size() - done, unbuffered_chunk - skip);
    const std::size_t span = (skip + wanted + unbuffered_alignment - 1) / unbuffered_alignment * unbuffered_alignment;
    auto got = read_once(state.unbuffered.get(), block_start, bounce, static_cast<DWORD>(span));
    if (!got) return fail(got.error());
    if (*got <= skip) break;
    const std::size_t usable = std::min<std::size_t>(*got - skip, wanted);
    std::memcpy(bytes.data() + done, bounce + skip, usable);
    done += usable;
    if (usable < wanted) break;
  }
  return done;
}

Result<void> TemporaryFile::flush() {
  if (!FlushFileBuffers(state_->file.get())) return fail(last_error_text());
  return {};
}

Result<void> TemporaryFile::drop_cached_pages() {
  // Windows cannot drop one file's cached pages; a second handle opened without buffering
  // reads the device directly, and every later read goes through it.
  if (state_->unbuffered.valid()) return {};
  HANDLE handle = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  Handle opened(handle);
  // The second handle must be the very file we wrote, not whatever the path now names.
  BY_HANDLE_FILE_INFORMATION ours{}, theirs{};
  if (!GetFileInformationByHandle(state_->file.get(), &ours) || !GetFileInformationByHandle(handle, &theirs)) {
    return fail(last_error_text());
  }
  if (ours.dwVolumeSerialNumber != theirs.dwVolumeSerialNumber || ours.nFileIndexHigh != theirs.nFileIndexHigh ||
      ours.nFileIndexLow != theirs.nFileIndexLow) {
    return fail(windows::system_text(ERROR_FILE_NOT_FOUND));
  }
  state_->unbuffered = std::move(opened);
  return {};
}

Result<void> TemporaryFile::close_and_delete() {
  if (!state_) return {};
  const std::unique_ptr<State> state = std::move(state_);
  state->unbuffered.reset();
  Result<void> outcome;
  if (!set_delete_disposition(state->file.get(), true)) outcome = fail(last_error_text());
  state->delete_on_release = false;
  if (!state->file.reset() && outcome) outcome = fail(last_error_text());
  return outcome;
}

Result<void> TemporaryFile::persist(const std::filesystem::path& destination) {
  State& state = *state_;
  if (state.scratch) return fail(windows::system_text(ERROR_INVALID_PARAMETER));
  // The content reaches the device before the name does, so a crash never leaves a short
  // file under the final name.
  if (!FlushFileBuffers(state.file.get())) return fail(last_error_text());
  state.unbuffered.reset();
  // A file marked for deletion cannot be moved: the mark is taken back just before, and put
  // back when the move fails.
  if (state.marked) {
    if (!set_delete_disposition(state.file.get(), false)) return fail(last_error_text());
    state.marked = false;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything exists at the destination.
  if (!MoveFileExW(path_.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const std::string error = last_error_text();
    state.marked = set_delete_disposition(state.file.get(), true);
    return fail(error);
  }
  state.delete_on_release = false;
  state_.reset();
  return {};
}

std::filesystem::path temporary_directory() {
  // GetTempPath2W (Windows 11 and late Windows 10) gives SYSTEM processes their own folder;
  // elsewhere GetTempPathW serves.
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  TempPathFunction query = GetTempPathW;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
    if (auto found = reinterpret_cast<TempPathFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")));
        found != nullptr) {
      query = found;
    }
  }
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = query(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buffer, length));
}

Result<void> name_fits(const std::filesystem::path& directory, std::string_view name) {
  // Every file system Windows writes (NTFS, ReFS, exFAT, FAT32 long names) takes at most 255
  // UTF-16 units in one name.
  constexpr std::size_t longest_component = 255;
  const std::filesystem::path where = directory.empty() ? std::filesystem::path(L".") : directory;
  const std::wstring wide_name = windows::wide(name);
  if (wide_name.size() > longest_component) return fail(windows::system_text(ERROR_FILENAME_EXCED_RANGE));
  // Without the extended-length prefix, the system refuses whole paths of MAX_PATH units or more.
  const std::wstring whole = (where / wide_name).native();
  if (!whole.starts_with(L"\\\\?\\") && whole.size() >= MAX_PATH) {
    return fail(windows::system_text(ERROR_FILENAME_EXCED_RANGE));
  }
  return {};
}

bool path_taken(const std::filesystem::path& path) {
  // The attributes of the name itself: a symbolic link or junction answers as a reparse
  // point whether or not its target exists.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool on_memory_file_system(const std::filesystem::path& directory) {
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(directory.c_str(), volume, MAX_PATH + 1)) return false;
  return GetDriveTypeW(volume) == DRIVE_RAMDISK;
}

}  // namespace zirtavo::platform
