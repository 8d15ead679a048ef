#pragma once
// Runs the built executable as a user would and collects what it printed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <functional>
#include <string>
#include <vector>

#include "support/file_text.hpp"
#include "support/scratch_folder.hpp"

namespace zirtavo::testing {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  // The child's working directory; empty keeps the test's own.
  std::filesystem::path directory{};
  // Called in the test while the child runs, with its process id (to interrupt it, or to
  // change the world under it); the child is waited for afterwards.
  std::function<void(pid_t)> while_running{};
  // Where standard output goes instead of being collected (for example /dev/full).
  std::filesystem::path standard_output{};
  // Standard output is a pipe that nobody reads any more.
  bool closed_pipe_output = false;
  // Standard output is not open at all.
  bool closed_standard_output = false;
  // The program starts with broken pipes ignored, as a parent that ignores them hands it on.
  bool sigpipe_ignored = false;
  // A program still running this long after `while_running` returned is killed and the test
  // fails, instead of hanging until the test runner's own timeout.
  std::chrono::seconds deadline{120};
};

// True when the program under test is the Windows build, run through Wine.
bool windows_binary();

// The canonical form in which the program under test names `host_path` (on Windows through
// Wine the extended-length path on drive Z:).
std::string binary_path(const std::filesystem::path& host_path);

// The system's text for an error: Linux's, or the Windows build's as Wine words it.
std::string os_text(std::string_view linux_text, std::string_view wine_text);

// How much longer the program under test takes to start (Wine starts slower).
std::chrono::milliseconds startup_allowance();

// `text` as it appears inside a JSON string (backslashes doubled).
std::string json_escaped(std::string_view text);

// Skips the current test when the program under test is the Windows build, with the reason.
#define SKIP_UNDER_WINE(reason)                          \
  do {                                                   \
    if (windows_binary()) GTEST_SKIP() << "Wine: " << (reason); \
  } while (false)

// Runs the program with `arguments`, standard input closed, and waits for it.
Outcome run_binary(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Presses Ctrl-C for the program now: SIGINT on Linux. Through Wine, where a signal is no
// console event, the program runs under the console helper whenever a test watches it while it
// runs (RunOptions::while_running), and this asks the helper to send the console's Ctrl-C.
void interrupt(pid_t pid);

// Waits (at most 10 s) until the process has its own handler for SIGINT, then sends it one.
// Interrupting before the handler is in place would only prove that the default action
// kills the process.
void interrupt_when_handled(pid_t pid);

// The same for any signal: waits (at most 10 s) until the process handles it, then sends it
// (SIGINT through Wine as the console's Ctrl-C).
void signal_when_handled(pid_t pid, int signal_number);

// A fresh empty directory under /tmp, removed with everything in it when dropped.
class ScratchDirectory {
 public:
  const std::filesystem::path& path() const { return scratch_.path; }
  // The names in the directory, sorted.
  std::vector<std::string> names() const { return scratch_.names(); }
  // Waits (at most 20 s) until the directory holds at least `count` entries; false if it never did.
  bool holds_at_least(std::size_t count) const;
  // Waits (at most 20 s) until the program `pid` holds at least `count` temporary files open
  // anywhere under the directory; false if it never did. On Linux they have no name and are
  // found among the process's open files; through Wine they carry hidden names ("." first).
  bool holds_temporary_files(pid_t pid, std::size_t count) const;
  // Every file and folder under the directory, as paths relative to it, sorted.
  std::vector<std::string> tree() const;

 private:
  Scratch scratch_{"zirtavo-cli-"};
};

// The processes (other than this one) whose command line has an argument containing `text`.
std::vector<pid_t> processes_with_argument(std::string_view text);

}  // namespace zirtavo::testing
