#include "platform/append_file.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

using windows::Handle;
using windows::last_error_text;

struct AppendFile::State {
  Handle file;
  std::uint64_t end = 0;
  std::filesystem::path path;
};

AppendFile::AppendFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

Result<AppendFile> AppendFile::create_new(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  // CREATE_NEW fails on any existing name, a link included; other processes may read the
  // journal while it grows.
  // DELETE access lets `remove` mark the file for deletion through this handle.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  state->file = Handle(handle);
  state->path = path;
  return AppendFile(std::move(state));
}

Result<void> AppendFile::append(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit length, so 3 GiB goes out as three writes of at most 1 GiB.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(state_->end + done);
    // The offset is split in halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    position.OffsetHigh = static_cast<DWORD>((state_->end + done) >> 32);
    DWORD written = 0;
    if (!WriteFile(state_->file.get(), bytes.data() + done, length, &written, &position)) return fail(last_error_text());
    // A successful write of nothing would otherwise repeat this loop forever.
    if (written == 0) return fail(windows::system_text(ERROR_DISK_FULL));
    done += written;
  }
  // Advances only after every byte is written, so an append after a failure starts again at the
  // same offset.
  state_->end += done;
  return {};
}

Result<void> AppendFile::flush_data() {
  if (!FlushFileBuffers(state_->file.get())) return fail(last_error_text());
  return {};
}

namespace {

constexpr std::string_view name_removed = "the file or its folder was removed";

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

// Another program can hardly remove the file or its folder while this handle, which does not
// share deletion, is open; the file's own state and what its path opens still say whether it
// kept its name.
Result<void> AppendFile::check_name() const {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(state_->file.get(), FileStandardInfo, &standard, sizeof standard)) {
    return fail(last_error_text());
  }
  if (standard.DeletePending || standard.NumberOfLinks == 0) return fail(std::string(name_removed));
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!GetFileInformationByHandle(state_->file.get(), &opened)) return fail(last_error_text());
  // Opened for no access at all, which no sharing mode of the journal's own handle refuses.
  HANDLE named = CreateFileW(state_->path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return fail(std::string(name_removed));
    return fail(windows::system_text(error));
  }
  const Handle closed_on_return(named);
  BY_HANDLE_FILE_INFORMATION found{};
  if (!GetFileInformationByHandle(named, &found)) return fail(last_error_text());
  if (!same_file(opened, found)) return fail(std::string("its name now belongs to another file"));
  return {};
}

// The file goes with its handle, closed here.
Result<void> AppendFile::remove() {
  if (auto named = check_name(); !named) return {};
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(state_->file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return fail(last_error_text());
  }
  state_->file = Handle();
  return {};
}

}  // namespace zirtavo::platform
