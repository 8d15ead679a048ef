#include "platform/process_end.hpp"

#include <windows.h>

#include <cstdlib>

namespace zirtavo::platform {

// TerminateProcess, unlike ExitProcess, does not call the loaded libraries (the GPU driver
// included) to let them clean up while the stuck thread still uses them.
void end_process_now(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached
}

}  // namespace zirtavo::platform
