#pragma once
// Starting a thread as a value: the running thread, or the message saying why it could not
// start (the system's text when it has no resources, or a lack of memory). Every thread of the
// program starts through here, so each caller handles a failed start and tests can make one
// fail.

#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/result.hpp"

namespace zirtavo {

namespace thread_start_seam {

// Test-only: called before every thread start; a test makes a start fail by throwing from it
// what std::thread itself throws (std::system_error, std::bad_alloc). The program never sets it.
using Hook = void (*)();
void set(Hook hook);
void before_start();

}  // namespace thread_start_seam

template <class Body>
Result<std::thread> start_thread(Body&& body) {
  try {
    thread_start_seam::before_start();
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  } catch (const std::bad_alloc&) {
    return fail("Not enough memory to start a thread");
  }
}

}  // namespace zirtavo
