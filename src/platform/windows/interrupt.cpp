#include "platform/interrupt.hpp"

#include <windows.h>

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

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  running_handlers.fetch_add(1);
  auto* flag = interrupt_target.load();
  if (flag != nullptr) flag->store(true);
  running_handlers.fetch_sub(1);
  // With no flag installed the event is left to the next handler (the default one ends the
  // process), as on a program that never asked for Ctrl-C.
  return flag != nullptr ? TRUE : FALSE;
}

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

// Both console events that reach the handler (Ctrl-C and Ctrl-Break) end a command as Ctrl-C
// does.
int interrupted_exit_status() { return 130; }

// Windows has no broken-pipe signal: a write to a pipe whose reader has gone fails with
// ERROR_NO_DATA, which the writer reports.
void ignore_broken_pipes() {}

}  // namespace zirtavo::platform
