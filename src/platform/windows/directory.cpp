// Directory enumeration on Windows through folder handles: a child folder is opened relative to the
// handle of the folder that holds it (NtOpenFile with the parent as root), so that no path is
// resolved again from the top however deep the walk goes, and its records are read through its own
// handle (GetFileInformationByHandleEx). Every record carries the item's attributes and length, so
// no item needs a call of its own. Reparse points of every kind (symbolic links, junctions, mount
// points and the rest) are links: never sized, never followed.

#include "platform/directory.hpp"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

using windows::last_error_text;

namespace {

// The length of the root of an extended-length path: "\\?\C:\" or "\\?\UNC\server\share".
std::size_t root_length(std::string_view path) {
  constexpr std::string_view unc = "\\\\?\\UNC\\";
  if (path.substr(0, unc.size()) == unc) {
    const auto server_end = path.find('\\', unc.size());
    if (server_end == std::string_view::npos) return path.size();
    const auto share_end = path.find('\\', server_end + 1);
    return share_end == std::string_view::npos ? path.size() : share_end;
  }
  constexpr std::string_view drive = "\\\\?\\C:\\";
  if (path.size() >= drive.size() && path.substr(0, 4) == "\\\\?\\" && path[5] == ':' && path[6] == '\\') {
    return drive.size();
  }
  // A plain drive path such as "C:\".
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return 3;
  return 0;
}

bool is_reparse_point(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_folder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
// Only a plain folder is entered: the attributes masked with directory and reparse point must be
// exactly the directory bit.
bool is_plain_folder(DWORD attributes) { return is_folder(attributes) && !is_reparse_point(attributes); }

// What a folder handle is opened for: reading its records and its attributes, and waiting on its
// synchronous calls. Sharing everything never stands in the way of another program.
constexpr ACCESS_MASK folder_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The status NtOpenFile answers for a name that is no folder.
constexpr NTSTATUS not_a_folder = static_cast<NTSTATUS>(0xC0000103L);

// One read of directory records. Large enough that most folders take a single call; records start
// on 8-byte boundaries, which the buffer's element type keeps.
constexpr std::size_t reading_buffer_words = 64 * 1024 / sizeof(std::uint64_t);

}  // namespace

struct Directory::State {
  State(windows::Handle handle_, const FolderIdentity& identity_) : handle(std::move(handle_)), identity(identity_) {}

  // Ends the reading and gives back the buffer; the handle stays open for `open_child`.
  void finish() {
    finished = true;
    std::vector<std::uint64_t>().swap(buffer);
    next_record.reset();
  }

  windows::Handle handle;
  FolderIdentity identity;
  std::vector<std::uint64_t> buffer;
  std::optional<std::size_t> next_record;  // the byte offset of the next record in the buffer
  bool finished = false;
};

Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

namespace {

// What the walk needs to know of an open folder: whether it is a plain folder, and its file
// identifier on its volume.
struct FolderFacts {
  DWORD attributes = 0;
  std::uint64_t index = 0;
};

// The facts of the open file `handle`, from two small queries of the handle itself. (The queries
// that also give the volume's serial number look the volume up from the file's path, which costs a
// walk up the whole path on some systems; a folder reached from another lies on the same volume, so
// the serial number is read once, for the first folder.)
Result<FolderFacts> facts_of(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return fail(last_error_text());
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtQueryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation);
  if (status < 0) return fail(windows::system_text(RtlNtStatusToDosError(status)));
  return FolderFacts{basic.FileAttributes, static_cast<std::uint64_t>(internal.IndexNumber.QuadPart)};
}

}  // namespace

Result<std::string> canonical_path(const std::filesystem::path& path) {
  // Opening the path resolves every link on the way; the system then names the file it opened.
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  windows::Handle opened(handle);
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fail(last_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  return windows::utf8(buffer);
}

std::string join_path_text(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

std::optional<std::string_view> parent_path_text(std::string_view canonical) {
  while (canonical.size() > 1 && canonical.back() == '\\' && canonical.size() > root_length(canonical)) {
    canonical.remove_suffix(1);
  }
  const std::size_t root = root_length(canonical);
  if (root == 0 || canonical.size() <= root) return std::nullopt;
  const auto separator = canonical.find_last_of('\\');
  if (separator == std::string_view::npos || separator < root) return canonical.substr(0, root);
  // The parent of "\\?\C:\Users" is the drive root, which keeps its separator.
  if (separator + 1 == root) return canonical.substr(0, root);
  return canonical.substr(0, separator);
}

Result<Directory> Directory::open(const std::string& path) {
  const std::wstring wide_path = windows::wide(path);
  // The attributes first: a missing path or a file fails with the system's usual text.
  const DWORD attributes = GetFileAttributesW(wide_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_error_text());
  if (!is_folder(attributes)) return fail(windows::system_text(ERROR_DIRECTORY));
  HANDLE handle = CreateFileW(wide_path.c_str(), folder_access, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  windows::Handle opened(handle);
  auto facts = facts_of(opened.get());
  if (!facts) return fail(facts.error());
  // Replaced by a file since its attributes were read.
  if (!is_folder(facts->attributes)) return fail(windows::system_text(ERROR_DIRECTORY));
  BY_HANDLE_FILE_INFORMATION volume{};
  if (!GetFileInformationByHandle(opened.get(), &volume)) return fail(last_error_text());
  return Directory(
      std::make_unique<State>(std::move(opened), FolderIdentity{volume.dwVolumeSerialNumber, facts->index}));
}

Result<std::optional<Directory>> Directory::open_child(const std::string& name) const {
  std::wstring wide_name = windows::wide(name);
  UNICODE_STRING object_name{};
  object_name.Buffer = wide_name.data();
  object_name.Length = static_cast<USHORT>(wide_name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES object{};
  InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE, state_->handle.get(), nullptr);
  // The name itself is opened, a reparse point as such rather than what it leads to, and only as a
  // folder.
  HANDLE opened = nullptr;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtOpenFile(
      &opened, folder_access, &object, &io, share_all,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
  if (status == not_a_folder) return std::optional<Directory>();
  if (status < 0) return fail(windows::system_text(RtlNtStatusToDosError(status)));
  windows::Handle child(opened);
  auto facts = facts_of(child.get());
  if (!facts) return fail(facts.error());
  if (!is_plain_folder(facts->attributes)) return std::optional<Directory>();
  const FolderIdentity identity{state_->identity.device, facts->index};
  return std::optional<Directory>(Directory(std::make_unique<State>(std::move(child), identity)));
}

// The folder is reached by its file identifier on this folder's volume, one call however deep it
// lies. A file system without identifiers to open by (FAT, exFAT) refuses, and the caller reaches
// the folder another way.
Result<std::optional<Directory>> Directory::open_parent(const FolderIdentity& expected) const {
  if (expected.device != state_->identity.device) return std::optional<Directory>();
  FILE_ID_DESCRIPTOR id{};
  id.dwSize = sizeof id;
  id.Type = FileIdType;
  id.FileId.QuadPart = static_cast<LONGLONG>(expected.index);
  HANDLE opened = OpenFileById(state_->handle.get(), &id, folder_access, share_all, nullptr,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (opened == INVALID_HANDLE_VALUE) return fail(last_error_text());
  windows::Handle folder(opened);
  auto facts = facts_of(folder.get());
  if (!facts) return fail(facts.error());
  if (!is_plain_folder(facts->attributes) || facts->index != expected.index) return std::optional<Directory>();
  return std::optional<Directory>(Directory(std::make_unique<State>(std::move(folder), expected)));
}

FolderIdentity Directory::identity() const { return state_->identity; }

std::optional<Result<Item>> Directory::next() {
  State& state = *state_;
  while (!state.finished) {
    if (!state.next_record) {
      if (state.buffer.empty()) state.buffer.resize(reading_buffer_words);
      if (!GetFileInformationByHandleEx(state.handle.get(), FileFullDirectoryInfo, state.buffer.data(),
                                        static_cast<DWORD>(state.buffer.size() * sizeof(std::uint64_t)))) {
        const DWORD error = GetLastError();
        state.finish();
        if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return Result<Item>(fail(windows::system_text(error)));
      }
      state.next_record = 0;
    }

    // The records are copied out field by field rather than read through a cast pointer into the
    // buffer.
    const auto* bytes = reinterpret_cast<const unsigned char*>(state.buffer.data());
    const std::size_t at = *state.next_record;
    FILE_FULL_DIR_INFO record{};
    std::memcpy(&record, bytes + at, offsetof(FILE_FULL_DIR_INFO, FileName));
    std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), bytes + at + offsetof(FILE_FULL_DIR_INFO, FileName), name.size() * sizeof(wchar_t));
    if (record.NextEntryOffset == 0) {
      state.next_record.reset();
    } else {
      *state.next_record += record.NextEntryOffset;
    }
    if (name == L"." || name == L"..") continue;

    Item item;
    item.name = windows::utf8(name);
    const DWORD attributes = record.FileAttributes;
    if (is_reparse_point(attributes)) {
      item.kind = ItemKind::link;
    } else if (is_folder(attributes)) {
      item.kind = ItemKind::directory;
    } else {
      item.kind = ItemKind::file;
      item.length = static_cast<std::uint64_t>(record.EndOfFile.QuadPart);
    }
    return Result<Item>(std::move(item));
  }
  return std::nullopt;
}

}  // namespace zirtavo::platform
