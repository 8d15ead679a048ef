#pragma once
// Waits for something another thread or process does, with a deadline: a test that would
// otherwise hang fails instead.

#include <chrono>
#include <thread>

namespace zirtavo::testing {

// Asks `condition` until it holds or `limit` has passed, pausing `pause` between two asks;
// true when it held. It is asked once more at the deadline, so a condition met while the test
// slept is not taken for a time-out.
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::steady_clock::duration limit,
                std::chrono::steady_clock::duration pause = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace zirtavo::testing
