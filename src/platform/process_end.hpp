#pragma once
// Ending the process at once, for when a thread is stuck in the system (a write to a volume
// that no longer answers) and the program must end anyway: running the static destructors and
// the libraries' exit handlers while that thread still runs would pull what it uses from under
// it.

namespace zirtavo::platform {

// Ends the process with `status` now: no destructor, exit handler or library unload runs, and
// output still in a buffer of the program is lost (flush first). Files without a name (a test
// file being written) go with the process.
[[noreturn]] void end_process_now(int status);

}  // namespace zirtavo::platform
