#pragma once
// What a child process started by the command-line tests has written so far on its standard
// output or error, read through /proc from the files the test collects them in. POSIX with
// /proc only.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/file_text.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {

// What `pid` has written on `descriptor` (1 or 2) so far. Until the child has redirected it
// into a file of the test's (under /tmp, named zirtavo-cli-…), the descriptor is still the
// test's own, which is not read: the answer is then empty.
inline std::string written_so_far(pid_t pid, int descriptor) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor);
  std::error_code failed;
  const auto target = std::filesystem::read_symlink(path, failed);
  if (failed || target.string().rfind("/tmp/zirtavo-cli-", 0) != 0) return "";
  return file_text(path);
}

inline std::string printed_so_far(pid_t pid) { return written_so_far(pid, 1); }
inline std::string error_output(pid_t pid) { return written_so_far(pid, 2); }

// Waits (at most `limit`) until the child's standard error holds `text`.
inline bool error_output_shows(pid_t pid, const std::string& text, std::chrono::steady_clock::duration limit) {
  return wait_until([&] { return error_output(pid).find(text) != std::string::npos; }, limit);
}

}  // namespace zirtavo::testing
