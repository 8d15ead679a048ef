/*
 * Reads system files whole and turns their text into numbers, trimmed strings and sorted directory
 * entries. read_line builds on read_file, giving up the errno and the trailing white space so that
 * the number parsers, which refuse stray characters, can take its result directly.
 * numbered_entries uses the same strict parsing to sort out names. No state is kept between calls.
 */
#include "platform/linux/system_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace zirtavo::platform::linux_files {

namespace {

// Closes the descriptor when the read ends, whichever way it ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

tl::expected<std::string, int> read_file(const std::filesystem::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(errno);
  std::string content;
  char buffer[4096];
  // Files under /proc and /sys report a size of 0 or 4096 whatever they hold, so read until
  // the end instead of trusting the size.
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The errno is copied into the result before the descriptor's destructor runs close, which
      // could overwrite it.
      return tl::unexpected(errno);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::optional<std::string> read_line(const std::filesystem::path& path) {
  auto content = read_file(path);
  if (!content) return std::nullopt;
  while (!content->empty() && is_space(content->back())) content->pop_back();
  // Moves the string out of the expected, which a plain return would copy.
  return std::move(*content);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must span the whole text: "12 kB", " 12" and "-1" are refused, and so is a value
  // beyond 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The leading slashes must go, because joining an absolute path would discard `root`: "/proc/stat"
// under "/tmp/r" gives "/tmp/r/proc/stat".
std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
  while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
  return root / std::filesystem::path(std::string(absolute));
}

std::vector<NumberedEntry> numbered_entries(const std::filesystem::path& directory, std::string_view prefix) {
  std::vector<NumberedEntry> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  if (error) return entries;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
    // An error midway ends the listing but keeps the entries found so far.
    if (error) break;
    std::string name = it->path().filename().string();
    // The name must be longer than the prefix, so a plain "cpu" is no entry.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    // "cpu01" or "card0-DP-1" are not numbered entries: the digits must be all that follows.
    if (digits.size() > 1 && digits.front() == '0') continue;
    const auto number = parse_unsigned(digits);
    if (!number) continue;
    entries.push_back({*number, std::move(name)});
  }
  // Sorting by number puts cpu2 before cpu10, which sorting by name would reverse.
  std::sort(entries.begin(), entries.end(),
            [](const NumberedEntry& a, const NumberedEntry& b) { return a.number < b.number; });
  return entries;
}

}  // namespace zirtavo::platform::linux_files
