#include "paths/browser_path.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "core/json_text.hpp"

namespace zirtavo {
namespace {

constexpr std::string_view empty_path = "Chemin vide.";
constexpr std::string_view not_local =
    "Utilise un chemin de dossier Windows local, sans nom de périphérique.";

bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" at the start of `text`.
bool starts_with_drive(std::string_view text) { return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':'; }

// How the path begins. A drive ("C:") or the extended-length form of a drive ("\\?\C:") is
// local; any other form with two leading separators (extended-length without a drive, its UNC
// form, the device namespace "\\.\", a share "\\server\share") is not.
enum class Prefix { none, drive, verbatim_drive, other };

struct Split {
  Prefix prefix;
  std::string_view rest;  // what follows the prefix
  bool verbatim;          // only the backslash separates components
};

Split split_prefix(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0], false) && is_separator(path[1], false)) {
    if (path.starts_with("\\\\?\\")) {
      const std::string_view after = path.substr(4);
      // The extended-length drive form: the drive, then the end or a backslash.
      if (starts_with_drive(after) && (after.size() == 2 || after[2] == '\\')) {
        return {Prefix::verbatim_drive, after.substr(2), true};
      }
    }
    return {Prefix::other, {}, false};
  }
  if (starts_with_drive(path)) return {Prefix::drive, path.substr(2), false};
  return {Prefix::none, path, false};
}

// Decodes one UTF-8 sequence of valid text at `i`, advancing `i`.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  std::uint32_t value = byte;
  if (byte >= 0xF0) {
    length = 4;
    value = byte & 0x07u;
  } else if (byte >= 0xE0) {
    length = 3;
    value = byte & 0x0Fu;
  } else if (byte >= 0xC0) {
    length = 2;
    value = byte & 0x1Fu;
  }
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  i += length;
  return value;
}

// The Unicode White_Space property.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` (valid UTF-8) without its trailing white space.
std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint32_t c = next_code_point(text, i);
    if (!is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_reserved_device_name(std::string_view upper) {
  static constexpr std::array<std::string_view, 6> names = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : names) {
    if (upper == name) return true;
  }
  if (!(upper.starts_with("COM") || upper.starts_with("LPT"))) return false;
  const std::string_view digit = upper.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscript digits one, two and three.
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

bool is_acceptable_name(std::string_view raw) {
  const std::string name = json::valid_utf8(raw);
  if (name.find(':') != std::string::npos) return false;
  const std::string_view stem = trim_trailing_white_space(std::string_view(name).substr(0, name.find('.')));
  return stem.empty() || !is_reserved_device_name(ascii_upper(stem));
}

}  // namespace

Result<void> validate_browser_path(std::string_view path) {
  if (path.empty()) return fail(std::string(empty_path));
  // No Windows name holds U+0000, and the system calls would end the path there.
  if (path.find('\0') != std::string_view::npos) return fail(std::string(not_local));
  const Split split = split_prefix(path);
  if (split.prefix == Prefix::other) return fail(std::string(not_local));

  std::string_view rest = split.rest;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end], split.verbatim)) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    // Empty components (the root, doubled separators), "." and ".." are accepted as they are.
    if (component.empty() || component == "." || component == "..") continue;
    if (!is_acceptable_name(component)) return fail(std::string(not_local));
  }
  return {};
}

}  // namespace zirtavo
