/*
 * Creates the two tokens, compares them and builds the address that carries one of them to the
 * browser. `create` draws the session token and, if asked, a launch token with a deadline.
 * `dashboard_address` puts the launch token in the query while it exists, and `exchange` later
 * trades it for the session token and clears it. The caller passes the time in, so expiry is
 * judged on the caller's monotonic clock reading.
 */
#include "web/session.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "platform/random.hpp"

namespace zirtavo::web {

Result<std::string> random_token() {
  std::array<std::byte, 24> bytes{};
  if (auto filled = platform::fill_random(bytes); !filled) return fail(filled.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    const auto value = static_cast<unsigned>(b);
    // The high half of the byte comes first: 0xa7 gives 'a' (10), then '7'.
    token.push_back(digits[value >> 4]);
    token.push_back(digits[value & 0x0f]);
  }
  return token;
}

bool same_token(std::string_view presented, std::string_view token) {
  // The length is public (every token has 48 characters); the bytes are compared in full.
  if (presented.size() != token.size()) return false;
  // Differences are gathered with OR and no early exit; a single differing bit leaves the result
  // non-zero.
  unsigned difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

Result<Session> Session::create(bool with_launch, MonotonicClock::time_point now) {
  auto token = random_token();
  if (!token) return fail(token.error());
  std::optional<Launch> launch;
  if (with_launch) {
    auto launch_token = random_token();
    if (!launch_token) return fail(launch_token.error());
    launch = Launch{std::move(*launch_token), now + launch_lifetime};
  }
  return Session(std::move(*token), std::move(launch));
}

Session::Session(std::string token, std::optional<Launch> launch)
    : token_(std::move(token)), launch_(std::move(launch)) {}

Reply Session::exchange(const Request& request, MonotonicClock::time_point now) {
  if (!launch_) return error(403, "Ce lien d’ouverture a déjà été utilisé.");
  // The deadline itself is already too late. Clearing the token here means a later attempt gets
  // the "already used" answer instead of the "expired" one.
  if (now >= launch_->expiry) {
    launch_.reset();
    return error(403, "Ce lien d’ouverture a expiré.");
  }
  const auto presented = header_values(request, "X-Zirtavo-Launch");
  // A missing or repeated header is refused like a wrong value, and the size test must come first
  // because `front` needs an element.
  if (presented.size() != 1 || !same_token(presented.front(), launch_->token)) {
    return error(403, "Lien d’ouverture invalide.");
  }
  // Cleared before the reply is built, so the same launch token cannot be traded twice.
  launch_.reset();
  return json_reply(json::Map{{"token", token_}});
}

std::string dashboard_address(std::string_view listen_address, bool installers_page, const Session& session) {
  std::string address = "http://";
  address += listen_address;
  address += installers_page ? "/installers" : "/";
  if (session.launch()) {
    address += "?launch=";
    address += session.launch()->token;
  } else {
    // Browsers keep the part after '#' to themselves, so the session token is not sent in the page
    // request.
    address += '#';
    address += session.token();
  }
  return address;
}

}  // namespace zirtavo::web
