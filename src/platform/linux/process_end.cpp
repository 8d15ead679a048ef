/*
 * Ends the process immediately, without running atexit handlers or static destructors.
 */
#include "platform/process_end.hpp"

#include <unistd.h>

namespace zirtavo::platform {

void end_process_now(int status) { ::_exit(status); }

}  // namespace zirtavo::platform
