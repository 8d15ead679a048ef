#pragma once
// Small readers shared by the Linux providers: whole files under /proc and /sys, numbers in
// them, and the numbered entries of a directory (cpu0, hwmon3, card1, ...).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace zirtavo::platform::linux_files {

// The whole content of a file, or the errno of the failed call.
tl::expected<std::string, int> read_file(const std::filesystem::path& path);

// The file's content with trailing white space (the line feed of a /sys attribute) removed;
// nothing when the file cannot be read.
std::optional<std::string> read_line(const std::filesystem::path& path);

std::optional<std::uint64_t> parse_unsigned(std::string_view text);
std::optional<std::int64_t> parse_signed(std::string_view text);

// `text` without ASCII white space at either end.
std::string_view trim(std::string_view text);

// The path of an absolute system path (such as "/proc/stat" or a mount point) under `root`.
std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute);

struct NumberedEntry {
  std::uint64_t number = 0;
  std::string name;
};

// The entries of `directory` named `prefix` followed by a decimal number and nothing else,
// in increasing order of that number; empty when the directory cannot be read.
std::vector<NumberedEntry> numbered_entries(const std::filesystem::path& directory, std::string_view prefix);

// Calls `visit` with each line of `text`, without its line feed.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace zirtavo::platform::linux_files
