/*
 * Converts between UTF-16 and UTF-8 and turns Windows error codes into UTF-8 text. Both converters
 * call the system twice, first without an output buffer to learn the length, then to fill a string
 * of that length. last_error_text hands the thread's last error to system_text, whose message goes
 * through utf8.
 */
#include "platform/windows/text.hpp"

#include <climits>

namespace zirtavo::platform::windows {

std::string utf8(std::wstring_view wide_text) {
  if (wide_text.empty()) return {};
  // The length is passed explicitly, as an int, so the view needs no terminating zero and none is
  // counted.
  const int length = static_cast<int>(std::min<std::size_t>(wide_text.size(), INT_MAX));
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide_text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide_text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view utf8_text) {
  if (utf8_text.empty()) return {};
  const int length = static_cast<int>(std::min<std::size_t>(utf8_text.size(), INT_MAX));
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), length, out.data(), needed);
  return out;
}

std::string system_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocated the buffer, so the text is copied out before LocalFree releases it.
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(error);
  return utf8(text);
}

// Call it straight after the failure, before another system call replaces the last error.
std::string last_error_text() { return system_text(GetLastError()); }

}  // namespace zirtavo::platform::windows
