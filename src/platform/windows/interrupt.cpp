#include "platform/interrupt.hpp"

#include <windows.h>

#include <chrono>

#include "platform/windows/console_event.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

// The one place the console control handler can reach: the flag that Ctrl-C sets. The handler
// runs on a thread of its own, so the pointer is a lock-free atomic.
std::atomic<std::atomic<bool>*> interrupt_target{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
// Handlers between reading the target and storing into it: detaching waits for none to be
// left, so no handler writes into a flag that has ended.
std::atomic<int> running_handlers{0};

}  // namespace

namespace windows {

BOOL handle_console_event(DWORD event, std::chrono::milliseconds allowance) {
  const bool ends_the_process =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !ends_the_process) return FALSE;
  running_handlers.fetch_add(1);
  auto* flag = interrupt_target.load();
  if (flag != nullptr) flag->store(true);
  running_handlers.fetch_sub(1);
  // With no flag installed the event is left to the next handler (the default one ends the
  // process), as on a program that never asked for Ctrl-C.
  if (flag == nullptr) return FALSE;
  if (ends_the_process) {
    // The process ends as soon as this returns: the run is given the time to stop, write its
    // report and outputs and delete its files, which it says by detaching its flag. Only the
    // target's address is compared here, so a flag that has ended is never touched. A second
    // event waits the same way and changes nothing.
    const auto deadline = std::chrono::steady_clock::now() + allowance;
    while (interrupt_target.load() == flag && std::chrono::steady_clock::now() < deadline) Sleep(10);
  }
  return TRUE;
}

BOOL WINAPI on_console_event(DWORD event) { return handle_console_event(event, clean_up_allowance); }

}  // namespace windows

Result<void> install_interrupt_handler(std::atomic<bool>& flag) {
  interrupt_target.store(&flag);
  static const bool installed = SetConsoleCtrlHandler(windows::on_console_event, TRUE) != 0;
  if (!installed) return fail("Could not install the Ctrl-C handler: " + windows::last_error_text());
  return {};
}

void detach_interrupt_handler(std::atomic<bool>& flag) {
  std::atomic<bool>* expected = &flag;
  interrupt_target.compare_exchange_strong(expected, nullptr);
  while (running_handlers.load() != 0) Sleep(0);
}

// Every console event that reaches the handler (Ctrl-C, Ctrl-Break, the window closed, log-off,
// shutdown) ends a command as Ctrl-C does.
int interrupted_exit_status() { return 130; }

// Windows has no broken-pipe signal: a write to a pipe whose reader has gone fails with
// ERROR_NO_DATA, which the writer reports.
void ignore_broken_pipes() {}

}  // namespace zirtavo::platform
