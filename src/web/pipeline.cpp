#include "web/pipeline.hpp"

#include <limits>

#include "web/assets.hpp"
#include "web/routes.hpp"

namespace zirtavo::web {
namespace {

constexpr std::string_view framing_refused = "Format de requête non pris en charge.";
constexpr std::string_view origin_refused = "Origine du navigateur refusée.";
constexpr std::string_view unanswered = "Impossible de générer la réponse.";

// Step 1: exactly one Host, equal to the listen address.
bool host_matches(const Request& request, std::string_view listen_address) {
  const auto hosts = header_values(request, "Host");
  return hosts.size() == 1 && hosts.front() == listen_address;
}

Reply host_refused() { return error(403, "Adresse locale requise."); }

bool is_body_route(std::string_view method, std::string_view target) {
  return method == "POST" && (target == "/api/run" || target == "/api/storage" || target == "/api/cores" ||
                               target == "/api/memory-stress");
}

bool acceptable_body_length(std::string_view method, std::string_view target, std::uint64_t length) {
  if (is_body_route(method, target)) return length >= 1 && length <= max_body_bytes;
  return length == 0;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Reply framing_error() { return error(400, framing_refused); }

// Steps 2 to 4.
std::optional<std::uint64_t> declared_body_length(const Request& head) {
  if (!header_values(head, "Transfer-Encoding").empty()) return std::nullopt;
  if (!header_values(head, "Expect").empty()) return std::nullopt;
  const auto lengths = header_values(head, "Content-Length");
  if (lengths.size() > 1) return std::nullopt;
  if (lengths.empty()) return 0;
  return parse_content_length(lengths.front());
}

Reply unreadable_head(const Request& readable, std::string_view listen_address) {
  if (!host_matches(readable, listen_address)) return host_refused();
  return framing_error();
}

bool reads_body(const Request& head) {
  const auto length = declared_body_length(head);
  return length && *length >= 1 && acceptable_body_length(head.method, head.target, *length);
}

std::optional<std::string_view> json_body(const Request& request) {
  const auto types = header_values(request, "Content-Type");
  if (types.size() != 1 || types.front() != "application/json") return std::nullopt;
  if (request.body.empty() || request.body.size() > max_body_bytes) return std::nullopt;
  return std::string_view(request.body);
}

Answer handle_request(const Request& request, ServerState& state, MonotonicClock::time_point now) {
  // 1. The Host names this server exactly: a page of another site that resolved its own name
  // to 127.0.0.1 (DNS rebinding) sends its own name here.
  if (!host_matches(request, state.listen_address)) return host_refused();

  // 2-4. Framing: only a plain Content-Length, matching the body the HTTP layer read.
  const auto length = declared_body_length(request);
  if (!length || *length != request.body.size()) return error(400, framing_refused);

  // 5. Bodies only where a route reads one.
  if (!acceptable_body_length(request.method, request.target, *length)) return error(400, framing_refused);
  const bool body_route = is_body_route(request.method, request.target);

  // 6. Pages and scripts carry no secret and are served to any GET.
  if (!body_route && request.method == "GET") {
    if (auto page = launch_page(request.target)) return response(page->content_type, std::string(page->bytes));
    if (auto asset = static_asset(request.target)) return response(asset->content_type, std::string(asset->bytes));
  }

  // 7-8. Browsers name the page that sent a request; only this origin may call the API.
  const auto origins = header_values(request, "Origin");
  if (origins.size() > 1 || (origins.size() == 1 && origins.front() != state.expected_origin)) {
    return error(403, origin_refused);
  }
  const auto sites = header_values(request, "Sec-Fetch-Site");
  if (sites.size() > 1 || (sites.size() == 1 && sites.front() != "none" && sites.front() != "same-origin")) {
    return error(403, origin_refused);
  }

  // 9. The launch exchange is how the page obtains the session token.
  if (request.method == "POST" && request.target == "/api/session") return state.session.exchange(request, now);

  // 10. Every other API call carries the session token.
  const auto tokens = header_values(request, "X-Zirtavo-Token");
  if (tokens.size() != 1 || !state.session.accepts(tokens.front())) {
    return error(403, "Ouvre le lien indiqué par Zirtavo Check.");
  }

  // 11. The API routes.
  const Route* route = find_route(request.method, request.target);
  if (route == nullptr) return error(404, "Page introuvable.");
  try {
    return route->handler(request, state);
  } catch (...) {
    return error(500, unanswered);
  }
}

}  // namespace zirtavo::web
