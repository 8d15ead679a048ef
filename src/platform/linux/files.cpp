#include "platform/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/linux/file_calls.hpp"
#include "platform/random.hpp"

namespace zirtavo::platform {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// How many fresh names to try when a randomly named file already exists.
constexpr int creation_attempts = 16;

int open_unnamed_file(int directory, mode_t mode) {
  return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// The answers of a file system or kernel that cannot make a file without a name: the old
// kernels that do not know the flag take it for O_DIRECTORY and answer EISDIR.
bool unnamed_files_refused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// The entry of `fd` in the process's descriptor table: a link to the open file that the system
// follows even when the file has no name.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

FileCalls& file_calls() {
  static FileCalls calls{open_unnamed_file, ::renameat2, ::linkat, ::unlinkat, ::pwrite, ::pread, ::fsync, ::statvfs,
                         ::fdatasync};
  return calls;
}

Result<std::uint64_t> free_space(const std::filesystem::path& directory) {
  struct statvfs info {};
  if (file_calls().statvfs(directory.c_str(), &info) != 0) return fail(system_text(errno));
  // f_bavail leaves out the blocks reserved for the administrator, which this user cannot use.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

// The file's descriptor and the directory's: a named file is removed and renamed relative to
// the directory it was created in, so a rename of a parent during the run cannot make us delete
// or move another file.
struct TemporaryFile::State {
  State(int directory_fd_, std::string name_, bool scratch_)
      : directory_fd(directory_fd_), name(std::move(name_)), scratch(scratch_) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (fd >= 0) {
      ::close(fd);
      if (named) ::unlinkat(directory_fd, name.c_str(), 0);
    }
    if (directory_fd >= 0) ::close(directory_fd);
  }

  int directory_fd = -1;
  int fd = -1;
  // The temporary name: the file's own where it has one (`named`), else the one shown.
  std::string name;
  bool named = false;
  // Never persisted.
  bool scratch = false;
};

TemporaryFile::TemporaryFile(std::unique_ptr<State> state, std::filesystem::path path)
    : state_(std::move(state)), path_(std::move(path)) {}
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept = default;
TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept = default;
TemporaryFile::~TemporaryFile() = default;

namespace {

// A file without a name in the directory, open for reading and writing, or -1 with errno set.
// An output file is then linked into place through its descriptor's entry under /proc, so it
// is only taken when that entry can be reached.
int create_unnamed(int directory_fd, bool scratch) {
  const int fd = file_calls().open_unnamed(directory_fd, 0600);
  if (fd < 0 || scratch) return fd;
  if (::faccessat(AT_FDCWD, descriptor_path(fd).c_str(), F_OK, 0) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

}  // namespace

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
  auto suffix = random_alphanumeric(random_length);
  if (!suffix) return fail(suffix.error());
  std::string name = std::string(prefix) + *suffix;
  if (attempted != nullptr) *attempted = directory / name;
  const int directory_fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return fail(system_text(errno));
  {
    // Everything that may allocate is done before the file exists, so that nothing can throw
    // between its creation and the value that deletes it.
    std::filesystem::path path = directory / name;
    auto state = std::make_unique<State>(-1, name, scratch);
    const int fd = create_unnamed(directory_fd, scratch);
    if (fd >= 0) {
      state->directory_fd = directory_fd;
      state->fd = fd;
      return TemporaryFile(std::move(state), std::move(path));
    }
    if (!unnamed_files_refused(errno)) {
      const int error = errno;
      ::close(directory_fd);
      return fail(system_text(error));
    }
  }
  // Where files without a name are refused: an exclusively created named file.
  int error = EEXIST;
  for (int attempt = 0; attempt < creation_attempts && error == EEXIST; ++attempt) {
    if (attempt > 0) {
      suffix = random_alphanumeric(random_length);
      if (!suffix) {
        ::close(directory_fd);
        return fail(suffix.error());
      }
      name = std::string(prefix) + *suffix;
      if (attempted != nullptr) *attempted = directory / name;
    }
    std::filesystem::path path = directory / name;
    auto state = std::make_unique<State>(-1, name, scratch);
    const int fd = ::openat(directory_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      state->directory_fd = directory_fd;
      state->fd = fd;
      state->named = true;
      // A scratch file loses its name at once: the open descriptor keeps it alive until it is
      // closed, by the process or by its end. If the name cannot be removed, it is removed
      // when the value is dropped, as for an output file.
      if (scratch && file_calls().unlinkat(directory_fd, name.c_str(), 0) == 0) state->named = false;
      return TemporaryFile(std::move(state), std::move(path));
    }
    error = errno;
  }
  ::close(directory_fd);
  return fail(system_text(error));
}

std::filesystem::path TemporaryFile::open_path() const { return descriptor_path(state_->fd); }

Result<void> TemporaryFile::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        file_calls().pwrite(state_->fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    // A write that makes no progress would loop for ever; the device is full in practice.
    if (written == 0) return fail(system_text(ENOSPC));
    done += static_cast<std::size_t>(written);
  }
  return {};
}

Result<std::size_t> TemporaryFile::read_at(std::uint64_t offset, std::span<std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = file_calls().pread(state_->fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<void> TemporaryFile::flush() {
  if (file_calls().fsync(state_->fd) != 0) return fail(system_text(errno));
  return {};
}

Result<void> TemporaryFile::drop_cached_pages() {
  // posix_fadvise returns the error number instead of setting errno.
  if (const int error = ::posix_fadvise(state_->fd, 0, 0, POSIX_FADV_DONTNEED); error != 0) return fail(system_text(error));
  return {};
}

Result<void> TemporaryFile::close_and_delete() {
  if (!state_) return {};
  const std::unique_ptr<State> state = std::move(state_);
  Result<void> outcome;
  if (::close(state->fd) != 0 && errno != EINTR) outcome = fail(system_text(errno));
  state->fd = -1;
  // A file without a name went with its descriptor.
  if (state->named && ::unlinkat(state->directory_fd, state->name.c_str(), 0) != 0 && outcome) {
    outcome = fail(system_text(errno));
  }
  return outcome;
}

Result<void> TemporaryFile::persist(const std::filesystem::path& destination) {
  State& state = *state_;
  if (state.scratch) return fail(system_text(EINVAL));
  // The content reaches the device before the name does, so a crash never leaves a short
  // file under the final name.
  if (::fsync(state.fd) != 0) return fail(system_text(errno));
  if (!state.named) {
    // The file gets its first name, which fails when anything is at the destination; the
    // descriptor's entry needs no privilege, unlike linking the descriptor itself.
    if (file_calls().linkat(AT_FDCWD, descriptor_path(state.fd).c_str(), AT_FDCWD, destination.c_str(),
                            AT_SYMLINK_FOLLOW) != 0) {
      return fail(system_text(errno));
    }
  } else if (file_calls().renameat2(state.directory_fd, state.name.c_str(), AT_FDCWD, destination.c_str(),
                                    RENAME_NOREPLACE) != 0) {
    // Some file systems refuse the no-replace flag; there a hard link, which also fails when
    // the destination exists, followed by removing the temporary name does the same.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(system_text(errno));
    if (file_calls().linkat(state.directory_fd, state.name.c_str(), AT_FDCWD, destination.c_str(), 0) != 0) {
      return fail(system_text(errno));
    }
    // Success means one name, the destination. When the temporary name cannot be removed, the
    // new link is taken back and the failure reported; the file keeps its temporary name and
    // is deleted with the value.
    if (file_calls().unlinkat(state.directory_fd, state.name.c_str(), 0) != 0) {
      const int error = errno;
      file_calls().unlinkat(AT_FDCWD, destination.c_str(), 0);
      return fail(system_text(error));
    }
  }
  ::close(state.fd);
  state.fd = -1;
  state_.reset();
  return {};
}

Result<void> name_fits(const std::filesystem::path& directory, std::string_view name) {
  errno = 0;
  const long longest_name = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (longest_name < 0 && errno != 0) return fail(system_text(errno));
  if (longest_name >= 0 && name.size() > static_cast<std::size_t>(longest_name)) return fail(system_text(ENAMETOOLONG));
  // The whole path is given to the system when the file is moved into place.
  if ((directory / name).native().size() >= PATH_MAX) return fail(system_text(ENAMETOOLONG));
  return {};
}

std::filesystem::path temporary_directory() {
  std::error_code error;
  auto directory = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return directory;
}

}  // namespace zirtavo::platform

namespace zirtavo::platform {

bool path_taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool on_memory_file_system(const std::filesystem::path& directory) {
  struct statfs info {};
  if (::statfs(directory.c_str(), &info) != 0) return false;
  return info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC;
}

}  // namespace zirtavo::platform
