#pragma once
// The pages, scripts and style sheet served from the executable, by request target.

#include <optional>
#include <string_view>

namespace zirtavo::web {

struct Asset {
  std::string_view content_type;
  std::string_view bytes;
};

// The static table: "/", "/installers", "/app.js", "/monitoring.js", "/session.js",
// "/installers.js" and "/style.css". Any other target has no asset.
std::optional<Asset> static_asset(std::string_view target);

// "/" or "/installers" followed by "?launch=" and exactly 48 hexadecimal characters (either
// case) is the page of that path; the token itself is checked later by the exchange.
std::optional<Asset> launch_page(std::string_view target);

// The installers catalogue (a JSON array), served by GET /api/installers.
std::string_view installers_catalogue();

}  // namespace zirtavo::web
