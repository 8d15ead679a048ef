#pragma once
// Starting a thread as a value: the running thread, or the message saying why it could not
// start (the system's text when it has no resources, or a lack of memory). Every thread of the
// program starts through here, so each caller handles a failed start and tests can make one
// fail.

#include <functional>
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

// Starts `body` on a thread that nobody joins, detached from its birth: it releases what it
// holds when it ends, and the error is why it could not start. Never start such a thread joinable
// and detach it afterwards: one that ends in between is, in the Windows build's threads library,
// given back to the library's pool while its exit is still under way, and that exit then clears
// the record of the next thread started, which runs without its argument and crashes the process.
Result<void> start_detached_thread(std::function<void()> body);

}  // namespace zirtavo
