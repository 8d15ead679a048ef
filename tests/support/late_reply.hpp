#pragma once
// The reply that the serving loop would send for a route's answer: a later reply is asked once
// a turn, with a turn of the dashboard before each, until it gives its reply.

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "support/wait_until.hpp"
#include "web/answer.hpp"
#include "web/dashboard.hpp"

namespace zirtavo::testing {

inline web::Reply settle(web::Answer answer, web::Dashboard& dashboard,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  if (auto* reply = std::get_if<web::Reply>(&answer)) return std::move(*reply);
  auto& later = std::get<web::LateReply>(answer);
  std::optional<web::Reply> reply;
  const auto replied = [&] {
    dashboard.tick();
    reply = later();
    return reply.has_value();
  };
  if (wait_until(replied, limit)) return std::move(*reply);
  ADD_FAILURE() << "no reply within " << limit.count() << " ms";
  return web::Reply{0, {}, {}};
}

}  // namespace zirtavo::testing
