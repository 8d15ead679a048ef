#pragma once
// The dashboard's two tokens: the session token that every API request carries, and the
// one-time launch token that travels in the address opened in the browser and is traded
// once for the session token.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "web/reply.hpp"

namespace zirtavo::web {

using MonotonicClock = std::chrono::steady_clock;

// How long a launch link may be traded after start-up.
inline constexpr std::chrono::seconds launch_lifetime{120};

// 24 bytes from the system's secure random source as 48 lower-case hexadecimal characters.
Result<std::string> random_token();

// True when `presented` has the token's length and bytes. The time taken does not depend on
// where the first differing byte is, so a local process cannot guess the token byte by byte.
bool same_token(std::string_view presented, std::string_view token);

class Session {
 public:
  struct Launch {
    std::string token;
    MonotonicClock::time_point expiry;
  };

  // A session token and, unless `with_launch` is false, a launch token that expires
  // `launch_lifetime` after `now`.
  static Result<Session> create(bool with_launch, MonotonicClock::time_point now);

  Session(std::string token, std::optional<Launch> launch);

  const std::string& token() const { return token_; }
  const std::optional<Launch>& launch() const { return launch_; }

  // The session token check of every API route but the exchange.
  bool accepts(std::string_view presented) const { return same_token(presented, token_); }

  // POST /api/session: trades the launch token presented in X-Zirtavo-Launch for the session
  // token. A used, expired or (with --no-open) absent launch token is refused; a wrong value
  // is refused without consuming the launch token.
  Reply exchange(const Request& request, MonotonicClock::time_point now);

 private:
  std::string token_;
  std::optional<Launch> launch_;
};

// The address printed and opened: "http://" + listen address + page path, then
// "?launch=" + launch token while one exists, otherwise "#" + session token.
std::string dashboard_address(std::string_view listen_address, bool installers_page, const Session& session);

}  // namespace zirtavo::web
