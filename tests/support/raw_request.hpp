/*
 * Cuts the text at its first empty line. The bytes after it become the body unchanged, and the
 * head before it is consumed line by line, the request line first and then one header field per
 * line. Repeated fields stay separate, and no Content-Length is checked against the body.
 */
#pragma once
// Builds a web::Request from raw HTTP text ("GET / HTTP/1.1\r\nHost: ...\r\n\r\nbody"), the way
// the HTTP layer hands requests over: method, raw target, header fields in order, body.

#include <stdexcept>
#include <string>
#include <string_view>

#include "web/reply.hpp"

namespace zirtavo::testing {

inline web::Request raw_request(std::string_view text) {
  const auto head_end = text.find("\r\n\r\n");
  if (head_end == std::string_view::npos) throw std::invalid_argument("raw request without an empty line");
  std::string_view head = text.substr(0, head_end);
  web::Request request;
  request.body = std::string(text.substr(head_end + 4));

  auto next_line = [&head] {
    const auto end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    // The last head line has no line break after it, so it empties the head, which ends the header
    // loop.
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
    return line;
  };
  const std::string_view start = next_line();
  const auto first_space = start.find(' ');
  const auto second_space = start.rfind(' ');
  request.method = std::string(start.substr(0, first_space));
  // The target runs from the first space to the last, so "GET /a b HTTP/1.1" gives "/a b".
  request.target = std::string(start.substr(first_space + 1, second_space - first_space - 1));
  while (!head.empty()) {
    const std::string_view line = next_line();
    const auto colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return request;
}

}  // namespace zirtavo::testing
