#pragma once
// Process signals: the console interrupt (Ctrl-C), whose handler only stores true into a
// flag that the interrupted work polls, and broken pipes.

#include <atomic>

#include "core/result.hpp"

namespace zirtavo::platform {

// Routes Ctrl-C to `flag` from now on. The flag must outlive the process's use of it (the
// commands keep it for their whole run). Installing again points the handler at the new flag.
Result<void> install_interrupt_handler(std::atomic<bool>& flag);

// Stops routing Ctrl-C to `flag` (when it is still the target), so the flag may end; a
// Ctrl-C then does nothing until a flag is installed again.
void detach_interrupt_handler(std::atomic<bool>& flag);

// A write to a closed pipe (standard output read by a program that has ended) then fails with
// an error that the writer reports, instead of ending the process before it can say so or
// clean up.
void ignore_broken_pipes();

}  // namespace zirtavo::platform
