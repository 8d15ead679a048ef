#pragma once
// The request pipeline: every request that the HTTP layer completes passes the same checks,
// in the same order, before it reaches a page or an API route. A pure function of the request,
// the server state and the monotonic time, so it is tested without sockets.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "web/answer.hpp"
#include "web/reply.hpp"
#include "web/server_state.hpp"
#include "web/session.hpp"

namespace zirtavo::web {

// The largest body any route reads.
inline constexpr std::uint64_t max_body_bytes = 4096;

// Answers one request:
//  1. exactly one Host equal to the listen address (403);
//  2-4. no Transfer-Encoding, no Expect, at most one Content-Length that is an unsigned
//     decimal equal to the body's length (400);
//  5. a body of 1 to 4096 bytes on POST /api/run and POST /api/storage, none elsewhere (400);
//  6. GET pages and scripts, without further checks;
//  7-8. Origin and Sec-Fetch-Site of this origin only (403);
//  9. POST /api/session: the launch exchange;
//  10. exactly one X-Zirtavo-Token equal to the session token (403);
//  11. the API route table (404 for anything else). A route that throws (no memory, for
//     example) is answered 500 and the server goes on.
// The answer is a reply, or a later reply for the routes whose work runs on another thread.
Answer handle_request(const Request& request, ServerState& state, MonotonicClock::time_point now);

// Whether the HTTP layer should read the body of a request whose headers are `head`: only for
// the two body routes with one acceptable Content-Length of 1 to 4096 and no other framing.
// Any other request is answered from its headers, before a byte of its body is read.
bool reads_body(const Request& head);

// The reply to a request whose framing cannot be accepted.
Reply framing_error();

// The reply to a head that breaks the syntax or the size limit, judged in the pipeline's order
// on the header fields that could be read from it: a Host other than exactly one equal to
// `listen_address` gives 403, anything else the framing error.
Reply unreadable_head(const Request& readable, std::string_view listen_address);

// The body length that the headers declare (absent counts as 0), or nothing when the framing is
// not one this server accepts: a Transfer-Encoding or Expect field, several Content-Length
// fields, or one that is not a length.
std::optional<std::uint64_t> declared_body_length(const Request& head);

// A Content-Length value: an unsigned 64-bit decimal number, one leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// The body as JSON text when the request has exactly one Content-Type header whose value is
// exactly "application/json" and a body of 1 to 4096 bytes.
std::optional<std::string_view> json_body(const Request& request);

// Reads the body as one record with `parse` (for example parse_test); nothing when the
// Content-Type, the size or the text is not acceptable, and the route replies 400 its own way.
template <typename Record>
std::optional<Record> read_json(const Request& request, Result<Record> (*parse)(std::string_view)) {
  const auto body = json_body(request);
  if (!body) return std::nullopt;
  auto record = parse(*body);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace zirtavo::web
