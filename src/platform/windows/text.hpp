#pragma once
// UTF-16 at the edge of the program: Windows speaks wide strings, the rest of the program UTF-8.

#include <windows.h>

#include <string>
#include <string_view>

namespace zirtavo::platform::windows {

// UTF-8 from UTF-16; unpaired surrogates become U+FFFD.
std::string utf8(std::wstring_view wide);

// UTF-16 from UTF-8; invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8_text);

// The system's text for an error code, without its trailing line break.
std::string system_text(DWORD error);

// The text of the calling thread's last error.
std::string last_error_text();

// A handle closed when dropped.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes the handle; the close's own outcome.
  bool reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    bool closed = true;
    if (valid()) closed = CloseHandle(handle_) != 0;
    handle_ = handle;
    return closed;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace zirtavo::platform::windows
