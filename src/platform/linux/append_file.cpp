/*
 * Keeps a file that grows only at its end, at an offset the object tracks itself instead of the
 * descriptor's own position. Appended bytes are only handed to the system; flush_data is the step
 * that waits for the disk. Because the descriptor stays open when the path is deleted or replaced,
 * check_name compares the two, and remove consults it before it unlinks anything.
 */
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/file_calls.hpp"

namespace zirtavo::platform {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

constexpr std::string_view name_removed = "the file or its folder was removed";

}  // namespace

struct AppendFile::State {
  explicit State(int fd_) : fd(fd_) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::uint64_t end = 0;
  std::filesystem::path path;
};

AppendFile::AppendFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

Result<AppendFile> AppendFile::create_new(const std::filesystem::path& path) {
  auto state = std::make_unique<State>(-1);
  // O_EXCL makes an existing name, even a dangling symbolic link, an error, so no earlier content
  // is ever overwritten.
  state->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (state->fd < 0) return fail(system_text(errno));
  state->path = path;
  // The new name is an entry of the directory: flushing the directory keeps it after a crash.
  std::filesystem::path directory = path.parent_path();
  // A bare name such as "a.log" has an empty parent, which open would reject.
  if (directory.empty()) directory = ".";
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd >= 0) {
    file_calls().fsync(directory_fd);
    ::close(directory_fd);
  }
  return AppendFile(std::move(state));
}

// The end moves only once all bytes are written. With end 100 and 50 bytes, a first write of 20 is
// followed by 30 at offset 120, then end becomes 150. After a failure end is still 100, so the
// next append overwrites the partial bytes.
Result<void> AppendFile::append(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = file_calls().pwrite(state_->fd, bytes.data() + done, bytes.size() - done,
                                                static_cast<off_t>(state_->end + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    // No progress without an error would repeat this loop forever, so it counts as a full disk.
    if (written == 0) return fail(system_text(ENOSPC));
    done += static_cast<std::size_t>(written);
  }
  state_->end += done;
  return {};
}

Result<void> AppendFile::flush_data() {
  if (file_calls().fdatasync(state_->fd) != 0) return fail(system_text(errno));
  return {};
}

Result<void> AppendFile::check_name() const {
  struct stat opened{};
  if (::fstat(state_->fd, &opened) != 0) return fail(system_text(errno));
  if (opened.st_nlink == 0) return fail(std::string(name_removed));
  struct stat named{};
  if (::stat(state_->path.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(std::string(name_removed));
    return fail(system_text(errno));
  }
  // Inode numbers are unique only within one device, so both must match.
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return fail(std::string("its name now belongs to another file"));
  }
  return {};
}

Result<void> AppendFile::remove() {
  // A name that fails the check is left alone and reported as success: what it leads to now may be
  // another file.
  if (auto named = check_name(); !named) return {};
  if (file_calls().unlinkat(AT_FDCWD, state_->path.c_str(), 0) != 0) return fail(system_text(errno));
  return {};
}

}  // namespace zirtavo::platform
