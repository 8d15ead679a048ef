#pragma once
// The console control handler that Ctrl-C reaches, named so that it can be called the way
// the console calls it.

#include <windows.h>

#include <chrono>

namespace zirtavo::platform::windows {

// How long the handler holds back the end of the process after the console window was closed,
// the user logged off or the system shuts down: about what the system itself allows.
inline constexpr std::chrono::milliseconds clean_up_allowance{5000};

// Stores true into the installed flag for Ctrl-C and Ctrl-Break and answers TRUE. For the
// console window closed, a log-off and a shutdown, after which the system ends the process
// once the handler returns, it stores true as well and then waits until the flag is detached
// (the run has cleaned up) or `allowance` has passed, and answers TRUE. Any other event, or no
// flag installed, answers FALSE and leaves it to the next handler.
BOOL handle_console_event(DWORD event, std::chrono::milliseconds allowance);

// handle_console_event with the system's allowance, as the console calls it.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace zirtavo::platform::windows
