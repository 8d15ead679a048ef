#pragma once
// The plain values that cross between the HTTP layer and the request handling: a complete
// request as the I/O side read it, and the reply the serving thread hands back. Nothing here
// knows about sockets, so the pipeline, the routes and the engine are tested without them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"

namespace zirtavo::web {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// A complete request. `target` is the raw text after the method (path and query), never
// decoded; `headers` keep their order and repetitions as received.
struct Request {
  std::string method;
  std::string target;
  std::vector<Header> headers;
  std::string body;
};

// A reply: status code, ordered headers, body held in memory. The body is never null and never
// changes once made, so replies that serve the same text (a finished folder listing) share it
// instead of each holding a copy.
struct Reply {
  unsigned status = 200;
  std::vector<Header> headers;
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
};

// A 200 reply with the seven protective headers, `content_type` first.
Reply response(std::string_view content_type, std::string body);
// The same with a body shared with other replies; a null `body` stands for an empty one.
Reply response(std::string_view content_type, std::shared_ptr<const std::string> body);

// The error reply: {"error": message} as JSON with the seven headers and `status`.
Reply error(unsigned status, std::string_view message);

// A compact JSON reply of a generic map (keys in ascending byte order) or of a record (keys in
// declared order); 500 "Impossible de générer la réponse." when the value cannot be written.
Reply json_reply(const json::Map& value);
Reply json_reply(const json::Record& value);

// Adds the eighth header of downloads: Content-Disposition: attachment; filename="<name>".
Reply attachment(Reply reply, std::string_view file_name);

// Whether two texts are equal when ASCII letters are compared without regard to case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The values of every header named `name` (compared without regard to ASCII case).
std::vector<std::string_view> header_values(const Request& request, std::string_view name);

}  // namespace zirtavo::web
