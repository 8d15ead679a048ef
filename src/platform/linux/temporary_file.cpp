#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/random.hpp"

namespace zirtavo::platform {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// Renames without replacing. Some file systems refuse the no-replace flag; there a hard
// link, which also fails when the destination exists, followed by removing the old name
// does the same.
int rename_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (link(from, to) != 0) return errno;
  unlink(from);
  return 0;
}

}  // namespace

Result<TemporaryFile> TemporaryFile::create(const std::filesystem::path& directory, std::string_view prefix,
                                            std::filesystem::path* attempted) {
  // A clash with an existing name is retried with fresh characters; anything else is final.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto suffix = random_alphanumeric(6);
    if (!suffix) return fail(suffix.error());
    std::filesystem::path path = directory / (std::string(prefix) + *suffix);
    if (attempted != nullptr) *attempted = path;
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) return TemporaryFile(descriptor, std::move(path));
    if (errno != EEXIST) return fail(system_text(errno));
  }
  return fail(system_text(EEXIST));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : descriptor_(other.descriptor_), path_(std::move(other.path_)) {
  other.descriptor_ = -1;
  other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    discard();
    descriptor_ = other.descriptor_;
    path_ = std::move(other.path_);
    other.descriptor_ = -1;
    other.path_.clear();
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() {
  if (descriptor_ >= 0) {
    close(descriptor_);
    descriptor_ = -1;
    unlink(path_.c_str());
  }
  path_.clear();
}

Result<void> TemporaryFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> TemporaryFile::persist(const std::filesystem::path& destination) {
  // The content reaches the disk before the name does, so a crash never leaves a short file
  // under the final name.
  if (fsync(descriptor_) != 0) return fail(system_text(errno));
  if (const int error = rename_no_replace(path_.c_str(), destination.c_str()); error != 0) {
    return fail(system_text(error));
  }
  close(descriptor_);
  descriptor_ = -1;
  path_.clear();
  return {};
}

std::filesystem::path temporary_directory() {
  std::error_code error;
  auto directory = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return directory;
}

}  // namespace zirtavo::platform
