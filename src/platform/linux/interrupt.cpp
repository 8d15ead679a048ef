#include "platform/interrupt.hpp"

#include <csignal>
#include <cerrno>
#include <system_error>

namespace zirtavo::platform {

namespace {

// The one place a signal handler can reach: the flag that Ctrl-C sets. A lock-free atomic
// pointer is safe to read from the handler.
std::atomic<std::atomic<bool>*> interrupt_target{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) {
  if (auto* flag = interrupt_target.load()) flag->store(true);
}

}  // namespace

Result<void> install_interrupt_handler(std::atomic<bool>& flag) {
  interrupt_target.store(&flag);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls: the work notices the flag at its next poll.
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0) {
    return fail("Could not install the Ctrl-C handler: " + std::system_category().message(errno));
  }
  return {};
}

void detach_interrupt_handler(std::atomic<bool>& flag) {
  std::atomic<bool>* expected = &flag;
  interrupt_target.compare_exchange_strong(expected, nullptr);
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zirtavo::platform
