#pragma once
// Process signals: the console interrupt (Ctrl-C) and the requests to end the process
// (SIGTERM, SIGHUP, SIGQUIT on Linux), whose handler only stores true into a flag that the
// interrupted work polls, and broken pipes.

#include <atomic>

#include "core/result.hpp"

namespace zirtavo::platform {

// Routes Ctrl-C and the termination signals to `flag` from now on. The flag must stay alive
// until it is detached. Installing again points the handler at the new flag.
Result<void> install_interrupt_handler(std::atomic<bool>& flag);

// Stops routing the signals to `flag` (when it is still the target) and gives them back their
// default effect. When it returns, no handler can still write into the flag, so it may end.
void detach_interrupt_handler(std::atomic<bool>& flag);

// The exit status of a command that a signal stopped: 128 + the number of the first signal
// received since the handler was installed (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP,
// 131 for SIGQUIT).
int interrupted_exit_status();

// A write to a closed pipe (standard output read by a program that has ended) then fails with
// an error that the writer reports, instead of ending the process before it can say so or
// clean up.
void ignore_broken_pipes();

}  // namespace zirtavo::platform
