#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/random.hpp"

namespace zirtavo::platform {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// How many fresh names to try when a randomly named file already exists.
constexpr int creation_attempts = 16;

}  // namespace

Result<std::uint64_t> free_space(const std::filesystem::path& directory) {
  struct statvfs info {};
  if (statvfs(directory.c_str(), &info) != 0) return fail(system_text(errno));
  // f_bavail leaves out the blocks reserved for the administrator, which this user cannot use.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

TemporaryFile::TemporaryFile(int directory_fd, int fd, std::string name, std::filesystem::path path)
    : directory_fd_(directory_fd), fd_(fd), name_(std::move(name)), path_(std::move(path)) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : directory_fd_(std::exchange(other.directory_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    release();
    directory_fd_ = std::exchange(other.directory_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { release(); }

void TemporaryFile::release() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // The file is removed relative to the directory it was created in, so a rename of a parent
    // during the run cannot make us delete another file.
    ::unlinkat(directory_fd_, name_.c_str(), 0);
    fd_ = -1;
  }
  if (directory_fd_ >= 0) {
    ::close(directory_fd_);
    directory_fd_ = -1;
  }
}

Result<TemporaryFile> TemporaryFile::create(const std::filesystem::path& directory, std::string_view prefix,
                                            std::size_t random_length) {
  const int directory_fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return fail(system_text(errno));
  int error = EEXIST;
  for (int attempt = 0; attempt < creation_attempts && error == EEXIST; ++attempt) {
    auto suffix = random_alphanumeric(random_length);
    if (!suffix) {
      ::close(directory_fd);
      return fail(suffix.error());
    }
    std::string name = std::string(prefix) + *suffix;
    const int fd = ::openat(directory_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::filesystem::path path = directory / name;
      return TemporaryFile(directory_fd, fd, std::move(name), std::move(path));
    }
    error = errno;
  }
  ::close(directory_fd);
  return fail(system_text(error));
}

Result<void> TemporaryFile::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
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
    const ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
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
  if (::fsync(fd_) != 0) return fail(system_text(errno));
  return {};
}

Result<void> TemporaryFile::drop_cached_pages() {
  // posix_fadvise returns the error number instead of setting errno.
  if (const int error = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); error != 0) return fail(system_text(error));
  return {};
}

Result<void> TemporaryFile::close_and_delete() {
  Result<void> outcome;
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && errno != EINTR) outcome = fail(system_text(errno));
    fd_ = -1;
    if (::unlinkat(directory_fd_, name_.c_str(), 0) != 0 && outcome) outcome = fail(system_text(errno));
  }
  if (directory_fd_ >= 0) {
    ::close(directory_fd_);
    directory_fd_ = -1;
  }
  return outcome;
}

}  // namespace zirtavo::platform
