/*
 * Builds the replies that go back to clients and looks up header fields of requests. The replies
 * made here start in response(), which sets status 200 and the common headers; error() then
 * overwrites the status, and attachment() adds one header to a reply it is given. JSON values pass
 * through json_reply_of, which turns a failed dump into a 500 error.
 */
#include "web/reply.hpp"

#include <exception>
#include <utility>

namespace zirtavo::web {
namespace {

constexpr std::string_view content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

constexpr std::string_view json_type = "application/json";

// Independent of the locale: only A to Z change, and bytes from 0x80 up pass through as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename Value>
Reply json_reply_of(const Value& value) {
  try {
    return response(json_type, json::dump(value, json::Layout::compact));
  } catch (const std::exception&) {
    return error(500, "Impossible de générer la réponse.");
  }
}

}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

Reply response(std::string_view content_type, std::string body) {
  return response(content_type, std::make_shared<const std::string>(std::move(body)));
}

Reply response(std::string_view content_type, std::shared_ptr<const std::string> body) {
  Reply reply;
  reply.status = 200;
  reply.headers = {
      {"Content-Type", std::string(content_type)},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Content-Security-Policy", std::string(content_security_policy)},
  };
  // A null pointer leaves the empty string that Reply starts with, so the body stays non-null.
  if (body) reply.body = std::move(body);
  return reply;
}

Reply error(unsigned status, std::string_view message) {
  // Built by hand rather than through json_reply: the error reply itself must not fail.
  std::string body = "{\"error\":";
  // append_string supplies the quotes around the message, since the text on either side holds
  // none.
  json::append_string(body, message);
  body += '}';
  Reply reply = response(json_type, std::move(body));
  reply.status = status;
  return reply;
}

Reply json_reply(const json::Map& value) { return json_reply_of(value); }

Reply json_reply(const json::Record& value) { return json_reply_of(value); }

Reply attachment(Reply reply, std::string_view file_name) {
  std::string value = "attachment; filename=\"";
  value += file_name;
  value += '"';
  reply.headers.push_back({"Content-Disposition", std::move(value)});
  return reply;
}

// The views point into `request`, so they hold only while its headers live unchanged. Repeated
// fields stay separate and in order, which lets callers refuse duplicates by counting them.
std::vector<std::string_view> header_values(const Request& request, std::string_view name) {
  std::vector<std::string_view> values;
  for (const Header& header : request.headers) {
    if (equal_ignoring_ascii_case(header.name, name)) values.push_back(header.value);
  }
  return values;
}

}  // namespace zirtavo::web
