/*
 * Finds where a request head ends and turns its text into a RequestHead. HeadScanner looks for the
 * closing empty line as bytes arrive, and head_length runs a fresh scanner over one text.
 * parse_head walks the lines; a syntax error in a line clears a flag instead of stopping the walk,
 * so later fields are still collected. The flag is settled at the end, where it decides whether
 * the method and target are kept.
 */
#include "web/request_head.hpp"

#include <string>

namespace zirtavo::web {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// Visible characters, bytes from 0x80 up, and (inside a value) space and tab.
bool is_value_char(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the comparison with 0x20
  // without this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

bool is_target_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7F;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether a "Connection" field lists `option` among its comma-separated options.
bool connection_lists(const Request& request, std::string_view option) {
  for (std::string_view value : header_values(request, "Connection")) {
    while (!value.empty()) {
      // With "keep-alive, close" the comma is at 10: the first option is the 10 characters before
      // it, and the next pass starts at " close", which is trimmed. Without a comma, substr takes
      // all that is left.
      const auto comma = value.find(',');
      if (equal_ignoring_ascii_case(trimmed(value.substr(0, comma)), option)) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

// The length of the empty lines at the front of `bytes`.
std::size_t leading_empty_lines(std::string_view bytes) {
  std::size_t length = 0;
  while (true) {
    // At the end of `bytes` substr gives an empty view and does not throw, because `length` never
    // passes the size.
    if (bytes.substr(length, 2) == "\r\n") {
      length += 2;
    } else if (bytes.substr(length, 1) == "\n") {
      length += 1;
    } else {
      return length;
    }
  }
}

// Reads "METHOD SP target SP HTTP/1.x" into `head`; false when the line breaks that form.
bool read_request_line(std::string_view line, RequestHead& head) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return false;
  // A third space ends up in `version`, which then matches neither accepted text: "GET /a b
  // HTTP/1.1" gives "b HTTP/1.1".
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!is_token(method) || target.empty()) return false;
  for (char c : target) {
    if (!is_target_char(c)) return false;
  }
  if (version == "HTTP/1.1") {
    head.version = 11;
  } else if (version == "HTTP/1.0") {
    head.version = 10;
  } else {
    return false;
  }
  head.request.method = std::string(method);
  head.request.target = std::string(target);
  return true;
}

}  // namespace

std::optional<std::size_t> head_length(std::string_view bytes) {
  HeadScanner scanner;
  return scanner.scan(bytes);
}

std::optional<std::size_t> HeadScanner::scan(std::string_view received) {
  for (; next_ < received.size(); ++next_) {
    ++looked_at_;
    if (received[next_] != '\n') continue;
    // For "GET / HTTP/1.1\r\n\r\n" the first line feed is at 15, so the next line starts at 16;
    // the feed at 17 has only a carriage return before it, and the length returned is 18.
    const bool empty = next_ == line_start_ || (next_ == line_start_ + 1 && received[line_start_] == '\r');
    line_start_ = next_ + 1;
    if (!empty) {
      leading_ = false;
    } else if (!leading_) {
      // Returning skips the loop's own increment, so the line feed is counted here. The positions
      // still refer to this head: call reset before scanning another.
      ++next_;
      return next_;
    }
  }
  return std::nullopt;
}

RequestHead parse_head(std::string_view text, bool complete) {
  RequestHead head;
  bool well_formed = complete;
  // These are the empty lines the scanner skipped as leading; left in place, the first would be
  // read as the request line. A bare line feed among them does not make the head malformed, as
  // next_line never sees it.
  text.remove_prefix(leading_empty_lines(text));

  // The next line ended by a line feed, without its ending; false at an unfinished line.
  auto next_line = [&text, &well_formed](std::string_view& line) {
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) return false;
    line = text.substr(0, feed);
    text.remove_prefix(feed + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    } else {
      well_formed = false;  // a bare line feed
    }
    return true;
  };

  std::string_view line;
  if (!next_line(line)) return head;
  if (!read_request_line(line, head)) well_formed = false;

  bool ended = false;
  while (next_line(line)) {
    if (line.empty()) {
      ended = true;
      break;
    }
    // The name is taken untrimmed, so "Host : x" is refused for the space before the colon, and
    // ":x" for its empty name.
    const auto colon = line.find(':');
    // A line starting with a blank would continue the previous field (obsolete folding).
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      well_formed = false;
      continue;
    }
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (char c : value) {
      if (!is_value_char(c)) well_formed = false;
    }
    head.request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }

  // `ended` stays false when the lines run out before an empty one, even if each line was correct.
  head.well_formed = well_formed && ended;
  if (head.well_formed) {
    head.keep_alive = head.version == 11 ? !connection_lists(head.request, "close")
                                         : connection_lists(head.request, "keep-alive");
  } else {
    // Both go even when the request line itself was correct; the header fields stay.
    head.request.method.clear();
    head.request.target.clear();
  }
  return head;
}

}  // namespace zirtavo::web
