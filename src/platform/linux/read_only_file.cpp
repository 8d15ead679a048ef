/*
 * Gives read access to a file through a descriptor that closes with its owner. ReadOnlyFile::open
 * hands the descriptor to a State, and facts and read_at_most then work on that open file even if
 * its path is later renamed or replaced. file_facts asks by path instead, without opening
 * anything.
 */
#include "platform/read_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zirtavo::platform {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

FileFacts facts_of(const struct stat& status) {
  return FileFacts{S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace

Result<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return fail(system_text(errno));
  return facts_of(status);
}

// Owns the descriptor; copying is deleted because two copies would close it twice.
struct ReadOnlyFile::State {
  explicit State(int descriptor_) : descriptor(descriptor_) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ::close(descriptor); }
  int descriptor;
};

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return fail(system_text(errno));
  return ReadOnlyFile(std::make_unique<State>(descriptor));
}

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moved-from object has no state left, so neither facts nor read_at_most may be called on it.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

Result<FileFacts> ReadOnlyFile::facts() const {
  struct stat status {};
  if (fstat(state_->descriptor, &status) != 0) return fail(system_text(errno));
  return facts_of(status);
}

// Reading starts at the descriptor's current position, so a second call continues where the first
// stopped. An error discards what this call has read.
Result<std::string> ReadOnlyFile::read_at_most(std::size_t limit) {
  std::string text(limit, '\0');
  std::size_t total = 0;
  while (total < limit) {
    const ssize_t got = read(state_->descriptor, text.data() + total, limit - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  // Cuts off the unused zero bytes when the file ended before the limit.
  text.resize(total);
  return text;
}

}  // namespace zirtavo::platform
