/*
 * Turns the text of a mount table into Mount records. Each line is split at spaces first and its
 * paths, type and source are decoded afterwards, because decoding earlier would bring back spaces
 * that look like separators. A line too short to hold a type and a source is dropped without
 * affecting the others.
 */
#include "platform/linux/mountinfo.hpp"

#include "platform/linux/system_files.hpp"

namespace zirtavo::platform::linux_files {

namespace {

// The views point into `line`; runs of spaces yield no empty fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const auto end = line.find(' ');
    if (end != 0) fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return fields;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a space, a tab, a line feed and a backslash in paths as \040, \011,
// \012 and \134.
std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && is_octal(text[i + 1]) && is_octal(text[i + 2]) &&
        is_octal(text[i + 3])) {
      // Three digits of three bits each: \040 gives 0 << 6 | 4 << 3 | 0 = 32, a space.
      out.push_back(static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> mounts;
  for_each_line(text, [&](std::string_view line) {
    const auto fields = fields_of(line);
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // The number of optional fields varies, so type and source are located from the "-"; a line
    // without one also ends here.
    if (separator + 2 >= fields.size()) return;
    Mount mount;
    mount.device = std::string(fields[2]);
    mount.root = decode(fields[3]);
    mount.mount_point = decode(fields[4]);
    mount.type = decode(fields[separator + 1]);
    mount.source = decode(fields[separator + 2]);
    if (separator + 3 < fields.size()) mount.super_options = std::string(fields[separator + 3]);
    mounts.push_back(std::move(mount));
  });
  return mounts;
}

}  // namespace zirtavo::platform::linux_files
