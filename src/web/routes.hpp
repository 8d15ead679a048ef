#pragma once
// The API route table: method and exact target to the handler that answers it. Every route here
// is reached only after the pipeline's checks, the session token included.

#include <string_view>

#include "web/answer.hpp"
#include "web/reply.hpp"
#include "web/server_state.hpp"

namespace zirtavo::web {

using Handler = Answer (*)(const Request& request, ServerState& state);

struct Route {
  std::string_view method;
  std::string_view target;
  Handler handler;
};

// The route for this method and target, or null (the pipeline then answers 404). Targets are
// compared exactly, except below "/api/journals/", where the rest of a GET's target names a journal.
const Route* find_route(std::string_view method, std::string_view target);

}  // namespace zirtavo::web
