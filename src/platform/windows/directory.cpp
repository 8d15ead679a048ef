// Directory enumeration on Windows with FindFirstFileExW: every record carries the item's
// attributes and length, so no item needs a call of its own. Reparse points of every kind
// (symbolic links, junctions, mount points and the rest) are links: never sized, never followed.

#include "platform/directory.hpp"

#include <windows.h>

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

struct FindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

bool is_reparse_point(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_folder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace

struct Directory::State {
  explicit State(std::wstring path_) : path(std::move(path_)) {}

  void finish() {
    finished = true;
    search.reset();
  }

  std::wstring path;  // the folder, without a trailing separator unless it is a root
  FindHandle search;
  WIN32_FIND_DATAW record{};
  bool record_pending = false;  // the first record, read by FindFirstFileExW, not yet given out
  bool finished = false;
};

Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

Result<std::string> canonical_path(const std::filesystem::path& path) {
  // Opening the path resolves every link on the way; the system then names the file it opened.
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
  std::wstring wide_path = windows::wide(path);
  const DWORD attributes = GetFileAttributesW(wide_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_error_text());
  if (!is_folder(attributes)) return fail(windows::system_text(ERROR_DIRECTORY));
  while (wide_path.size() > 1 && wide_path.back() == L'\\' && wide_path[wide_path.size() - 2] != L':') {
    wide_path.pop_back();
  }
  return Directory(std::make_unique<State>(std::move(wide_path)));
}

Result<std::optional<Directory>> Directory::open_child(const std::string& name) const {
  std::wstring child = state_->path;
  if (child.empty() || child.back() != L'\\') child += L'\\';
  child += windows::wide(name);
  // The child's own record, read without following it: a reparse point is reported as such.
  WIN32_FIND_DATAW record{};
  HANDLE found = FindFirstFileExW(child.c_str(), FindExInfoBasic, &record, FindExSearchNameMatch, nullptr, 0);
  if (found == INVALID_HANDLE_VALUE) return fail(last_error_text());
  FindClose(found);
  // Only a plain folder is entered: the attributes masked with directory and reparse point
  // must be exactly the directory bit.
  if (!is_folder(record.dwFileAttributes) || is_reparse_point(record.dwFileAttributes)) {
    return std::optional<Directory>();
  }
  return std::optional<Directory>(Directory(std::make_unique<State>(std::move(child))));
}

// Folders are read by path here, so a parent is reached by its path too, and a folder is known
// by that path alone (every identity is the same).
Result<std::optional<Directory>> Directory::open_parent(const FolderIdentity&) const {
  const std::string path = windows::utf8(state_->path);
  const auto parent = parent_path_text(path);
  if (!parent) return std::optional<Directory>();
  auto opened = open(std::string(*parent));
  if (!opened) return fail(opened.error());
  return std::optional<Directory>(std::move(*opened));
}

FolderIdentity Directory::identity() const { return {}; }

std::optional<Result<Item>> Directory::next() {
  State& state = *state_;
  while (!state.finished) {
    if (!state.search) {
      std::wstring pattern = state.path;
      if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
      pattern += L'*';
      HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state.record, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
      if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        state.finish();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return std::nullopt;
        return Result<Item>(fail(windows::system_text(error)));
      }
      state.search.reset(search);
      state.record_pending = true;
    }
    if (!state.record_pending) {
      if (!FindNextFileW(state.search.get(), &state.record)) {
        const DWORD error = GetLastError();
        state.finish();
        if (error == ERROR_NO_MORE_FILES) return std::nullopt;
        return Result<Item>(fail(windows::system_text(error)));
      }
    }
    state.record_pending = false;

    const std::wstring_view name(state.record.cFileName);
    if (name == L"." || name == L"..") continue;
    Item item;
    item.name = windows::utf8(name);
    const DWORD attributes = state.record.dwFileAttributes;
    if (is_reparse_point(attributes)) {
      item.kind = ItemKind::link;
    } else if (is_folder(attributes)) {
      item.kind = ItemKind::directory;
    } else {
      item.kind = ItemKind::file;
      item.length = (std::uint64_t{state.record.nFileSizeHigh} << 32) | state.record.nFileSizeLow;
    }
    return Result<Item>(std::move(item));
  }
  return std::nullopt;
}

}  // namespace zirtavo::platform
