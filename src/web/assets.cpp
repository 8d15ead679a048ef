/*
 * Answers request targets with the pages, scripts and style sheet embedded in the program. A fixed
 * table ties each target to a file name and content type, and the bytes are looked up by that name
 * at each call. A page target with a launch query has its form checked first, then goes through
 * the same table.
 */
#include "web/assets.hpp"

#include <algorithm>
#include <array>

#include "web/embedded_files.hpp"

namespace zirtavo::web {
namespace {

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view javascript = "text/javascript; charset=utf-8";
constexpr std::string_view css = "text/css; charset=utf-8";

struct StaticEntry {
  std::string_view target;
  std::string_view file_name;
  std::string_view content_type;
};

// Keep the count equal to the rows: a larger one leaves blank entries, whose empty target would
// match an empty request target.
constexpr std::array<StaticEntry, 10> static_table{{
    {"/", "index.html", html},
    {"/installers", "installers.html", html},
    {"/app.js", "app.js", javascript},
    {"/monitoring.js", "monitoring.js", javascript},
    {"/session.js", "session.js", javascript},
    {"/installers.js", "installers.js", javascript},
    {"/cores.js", "cores.js", javascript},
    {"/memory_stress.js", "memory_stress.js", javascript},
    {"/hardware_errors.js", "hardware_errors.js", javascript},
    {"/style.css", "style.css", css},
}};

// Every name used here is embedded by the build; an absent one is an empty file.
std::string_view embedded(std::string_view file_name) {
  const auto files = embedded_files();
  const auto found =
      std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& file) { return file.name == file_name; });
  return found == files.end() ? std::string_view{} : found->bytes;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<Asset> static_asset(std::string_view target) {
  for (const StaticEntry& entry : static_table) {
    // The whole target must match, so "/app.js?x" finds nothing.
    if (entry.target == target) return Asset{entry.content_type, embedded(entry.file_name)};
  }
  return std::nullopt;
}

// Checks the token's form only, not its value. For "/installers?launch=" and 48 hex digits,
// `query` is 11 and the page of "/installers" is returned.
std::optional<Asset> launch_page(std::string_view target) {
  constexpr std::string_view marker = "?launch=";
  const auto query = target.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  const std::string_view path = target.substr(0, query);
  if (path != "/" && path != "/installers") return std::nullopt;
  const std::string_view rest = target.substr(query);
  if (rest.substr(0, marker.size()) != marker) return std::nullopt;
  const std::string_view token = rest.substr(marker.size());
  // The token runs to the end of the target, so a further parameter such as "&a=1" is refused too.
  if (token.size() != 48 || !std::all_of(token.begin(), token.end(), is_hex_digit)) return std::nullopt;
  return static_asset(path);
}

std::string_view installers_catalogue() { return embedded("installers.json"); }

}  // namespace zirtavo::web
