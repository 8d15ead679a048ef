#include "platform/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace zirtavo::platform {

namespace {

Message system_text(int error) { return std::system_category().message(error); }

// Metadata is always read about the item itself: a final symbolic link is not followed and
// an automount point is not triggered.
constexpr int metadata_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// One read of directory records. Large enough that most folders take a single call.
constexpr std::size_t reading_buffer_size = 32 * 1024;

std::uint64_t device_of(const struct statx& status) {
  return makedev(status.stx_dev_major, status.stx_dev_minor);
}

// A mount point plays the part of a link: the tree below it belongs to another file system.
// The kernel marks the roots of mounts directly (bind mounts of the same file system
// included); only kernels that do not report the mark fall back to comparing devices.
bool is_mount_root(const struct statx& status, std::uint64_t parent_device) {
  if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return device_of(status) != parent_device;
}

}  // namespace

struct Directory::State {
  State(int descriptor_, const struct statx& status)
      : descriptor(descriptor_), device(device_of(status)), index(status.stx_ino) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ::close(descriptor); }

  // Ends the reading and gives back the buffer; the descriptor stays open for `open_child`.
  void finish() {
    finished = true;
    std::vector<char>().swap(buffer);
    filled = 0;
    offset = 0;
  }

  int descriptor;
  std::uint64_t device;  // the file system the folder belongs to
  std::uint64_t index;   // the folder's inode number there
  std::vector<char> buffer;
  std::size_t filled = 0;
  std::size_t offset = 0;
  bool finished = false;
};

Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

Result<std::string> canonical_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(system_text(errno));
  return std::string(resolved.get());
}

std::string join_path_text(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::optional<std::string_view> parent_path_text(std::string_view canonical) {
  const auto slash = canonical.find_last_of('/');
  if (slash == std::string_view::npos || canonical == "/") return std::nullopt;
  return slash == 0 ? canonical.substr(0, 1) : canonical.substr(0, slash);
}

Result<Directory> Directory::open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return fail(system_text(errno));
  struct statx status {};
  if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    return fail(system_text(error));
  }
  return Directory(std::make_unique<State>(descriptor, status));
}

Result<std::optional<Directory>> Directory::open_child(const std::string& name) const {
  struct statx status {};
  if (::statx(state_->descriptor, name.c_str(), metadata_flags, STATX_TYPE | STATX_INO, &status) != 0) {
    return fail(system_text(errno));
  }
  if (!S_ISDIR(status.stx_mode) || is_mount_root(status, state_->device)) return std::optional<Directory>();
  // O_NOFOLLOW refuses a link that replaced the folder since its metadata was read.
  const int descriptor = ::openat(state_->descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return fail(system_text(errno));
  return std::optional<Directory>(Directory(std::make_unique<State>(descriptor, status)));
}

Result<std::optional<Directory>> Directory::open_parent(const FolderIdentity& expected) const {
  const int descriptor = ::openat(state_->descriptor, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return fail(system_text(errno));
  struct statx status {};
  if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    return fail(system_text(error));
  }
  Directory parent(std::make_unique<State>(descriptor, status));
  if (!(parent.identity() == expected)) return std::optional<Directory>();
  return std::optional<Directory>(std::move(parent));
}

FolderIdentity Directory::identity() const { return {state_->device, state_->index}; }

std::optional<Result<Item>> Directory::next() {
  State& state = *state_;
  while (!state.finished) {
    if (state.offset >= state.filled) {
      if (state.buffer.empty()) state.buffer.resize(reading_buffer_size);
      const ssize_t filled = ::getdents64(state.descriptor, state.buffer.data(), state.buffer.size());
      if (filled < 0) {
        const int error = errno;
        state.finish();
        return Result<Item>(fail(system_text(error)));
      }
      if (filled == 0) {
        state.finish();
        return std::nullopt;
      }
      state.filled = static_cast<std::size_t>(filled);
      state.offset = 0;
    }

    // The kernel writes records of struct dirent64; their fields are copied out rather than
    // read through a cast pointer into the byte buffer.
    const char* record = state.buffer.data() + state.offset;
    unsigned short record_length = 0;
    std::memcpy(&record_length, record + offsetof(struct dirent64, d_reclen), sizeof record_length);
    unsigned char type = 0;
    std::memcpy(&type, record + offsetof(struct dirent64, d_type), sizeof type);
    const std::string_view name(record + offsetof(struct dirent64, d_name));
    state.offset += record_length;
    if (name == "." || name == "..") continue;

    Item item;
    item.name = std::string(name);
    // The record's type saves a metadata call for links and folders. Files need one for
    // their length, and so does any item whose type the file system does not record.
    if (type == DT_LNK) {
      item.kind = ItemKind::link;
      return Result<Item>(std::move(item));
    }
    if (type == DT_DIR) {
      item.kind = ItemKind::directory;
      return Result<Item>(std::move(item));
    }
    struct statx status {};
    if (::statx(state.descriptor, item.name.c_str(), metadata_flags, STATX_TYPE | STATX_SIZE, &status) != 0) {
      return Result<Item>(fail(system_text(errno)));
    }
    if (S_ISLNK(status.stx_mode) || is_mount_root(status, state.device)) {
      item.kind = ItemKind::link;
    } else if (S_ISDIR(status.stx_mode)) {
      item.kind = ItemKind::directory;
    } else {
      item.kind = ItemKind::file;
      item.length = status.stx_size;
    }
    return Result<Item>(std::move(item));
  }
  return std::nullopt;
}

}  // namespace zirtavo::platform
