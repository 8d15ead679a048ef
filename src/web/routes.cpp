#include "web/routes.hpp"

#include <array>

#include "web/assets.hpp"

namespace zirtavo::web {
namespace {

Reply host(const Request&, ServerState& state) { return state.host_reply; }

Reply installers(const Request&, ServerState&) {
  return response("application/json", std::string(installers_catalogue()));
}

// Replies first; the serving loop sees the flag before its next wait and ends.
Reply quit(const Request&, ServerState& state) {
  state.quit.store(true);
  return json_reply(json::Map{{"closed", true}});
}

constexpr std::array routes{
    Route{"GET", "/api/host", host},
    Route{"GET", "/api/installers", installers},
    Route{"POST", "/api/quit", quit},
};

}  // namespace

const Route* find_route(std::string_view method, std::string_view target) {
  for (const Route& route : routes) {
    if (route.method == method && route.target == target) return &route;
  }
  return nullptr;
}

}  // namespace zirtavo::web
