#include "platform/interrupt.hpp"

#include <csignal>
#include <cerrno>
#include <array>
#include <system_error>
#include <thread>

namespace zirtavo::platform {

namespace {

// Ctrl-C and the signals that ask a process to end (`kill`, `timeout`, a closed terminal, a
// quit key): all of them take the same road, so the work stops and cleans up.
constexpr std::array<int, 4> routed_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The only state a signal handler reaches, in static storage: the flag to set, how many
// handlers are running now (so that detaching waits until none can still write through an old
// pointer), and the first signal received. Lock-free atomics are safe to use from a handler.
std::atomic<std::atomic<bool>*> interrupt_target{nullptr};
std::atomic<int> handlers_running{0};
std::atomic<int> first_signal{0};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int number) {
  handlers_running.fetch_add(1);
  if (auto* flag = interrupt_target.load()) {
    int none = 0;
    first_signal.compare_exchange_strong(none, number);
    flag->store(true);
  }
  handlers_running.fetch_sub(1);
}

}  // namespace

Result<void> install_interrupt_handler(std::atomic<bool>& flag) {
  first_signal.store(0);
  interrupt_target.store(&flag);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls: the work notices the flag at its next poll.
  action.sa_flags = SA_RESTART;
  for (const int number : routed_signals) {
    if (sigaction(number, &action, nullptr) != 0) {
      return fail("Could not install the Ctrl-C handler: " + std::system_category().message(errno));
    }
  }
  return {};
}

void detach_interrupt_handler(std::atomic<bool>& flag) {
  std::atomic<bool>* expected = &flag;
  if (!interrupt_target.compare_exchange_strong(expected, nullptr)) return;
  // From now on a signal has its default effect again.
  for (const int number : routed_signals) std::signal(number, SIG_DFL);
  // A handler that read the old target before it was cleared may still be about to store into
  // the flag; the flag may only end once it is done. A handler running on this very thread
  // has finished before this line runs, so this never waits for itself.
  while (handlers_running.load() != 0) std::this_thread::yield();
}

int interrupted_exit_status() {
  const int number = first_signal.load();
  return 128 + (number != 0 ? number : SIGINT);
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zirtavo::platform
