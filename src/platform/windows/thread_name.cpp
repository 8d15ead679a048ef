/*
 * Names the calling thread through SetThreadDescription, looked up at run time so that the program
 * still starts where the function is absent.
 */
#include "platform/thread_name.hpp"

#include <windows.h>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; earlier systems keep threads unnamed.
  using DescribeFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // The lookup runs once, on the first call, and a null result is remembered too.
  static const DescribeFunction describe = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return DescribeFunction{nullptr};
    return reinterpret_cast<DescribeFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  if (describe != nullptr) describe(GetCurrentThread(), windows::wide(name).c_str());
}

}  // namespace zirtavo::platform
