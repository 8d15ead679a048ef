#pragma once
// Names the calling thread, so debuggers and system monitors show what each thread does.

#include <string_view>

namespace zirtavo::platform {

// Best effort: a name the system cannot take is silently kept short or left unset.
void set_current_thread_name(std::string_view name);

}  // namespace zirtavo::platform
