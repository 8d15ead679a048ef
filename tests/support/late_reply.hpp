#pragma once
// The reply that the serving loop would send for a route's answer: a later reply is asked once
// a turn, with a turn of the dashboard before each, until it gives its reply.

#include <chrono>
#include <thread>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "web/answer.hpp"
#include "web/dashboard.hpp"

namespace zirtavo::testing {

inline web::Reply settle(web::Answer answer, web::Dashboard& dashboard,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  if (auto* reply = std::get_if<web::Reply>(&answer)) return std::move(*reply);
  auto& later = std::get<web::LateReply>(answer);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    dashboard.tick();
    if (auto reply = later()) return std::move(*reply);
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no reply within " << limit.count() << " ms";
  return web::Reply{0, {}, {}};
}

}  // namespace zirtavo::testing
