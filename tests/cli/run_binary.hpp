#pragma once
// Runs the built executable as a user would and collects what it printed.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
};

// Runs the program with `arguments`, standard input closed, and waits for it.
Outcome run_binary(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Waits (at most 10 s) until the process has its own handler for SIGINT, then sends it one.
// Interrupting before the handler is in place would only prove that the default action
// kills the process.
void interrupt_when_handled(pid_t pid);

// The same for any signal: waits (at most 10 s) until the process handles it, then sends it.
void signal_when_handled(pid_t pid, int signal_number);

// A fresh empty directory under /tmp, removed with everything in it when dropped.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace zirtavo::testing
