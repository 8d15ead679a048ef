#pragma once
// What a route gives back: its reply at once, or a reply that work on another thread gives
// later. The serving loop asks a later reply once a turn, on the serving thread, until it gives
// the reply, and then sends it on the connection that made the request; meanwhile it goes on
// answering every other request.

#include <functional>
#include <optional>
#include <variant>

#include "web/reply.hpp"

namespace zirtavo::web {

// Nothing while the work behind it is still running.
using LateReply = std::function<std::optional<Reply>()>;

using Answer = std::variant<Reply, LateReply>;

}  // namespace zirtavo::web
