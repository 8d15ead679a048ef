#pragma once
// The console control handler that Ctrl-C reaches, named so that it can be called the way
// the console calls it.

#include <windows.h>

namespace zirtavo::platform::windows {

// Stores true into the installed flag for Ctrl-C and Ctrl-Break and answers TRUE; any other
// event, or no flag installed, answers FALSE and leaves it to the next handler.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace zirtavo::platform::windows
