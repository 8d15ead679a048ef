/*
 * Starts the program under test in a child process, with its output sent to temporary files, and
 * turns its end into an Outcome. Build macros choose between a direct Linux run and one through
 * Wine, and the path, text and signal helpers hide that difference from the tests. A test acts on
 * the live child from the while_running callback. Through Wine, interrupt finds the run's error
 * file from the child's descriptor 2 and creates a trigger file beside it, under the name
 * run_binary gave the console helper. The waiting helpers poll /proc or the directory until a
 * condition holds or their time is up.
 */
#include "run_binary.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/open_files.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {

// A launcher set at build time is what marks the Windows build.
bool windows_binary() { return std::string_view(ZIRTAVO_LAUNCHER).size() > 0; }

// For example /tmp/a/r.json becomes \\?\Z:\tmp\a\r.json. Windows does not normalise paths with
// this prefix, so links and dots are resolved first and every slash is turned.
std::string binary_path(const std::filesystem::path& host_path) {
  if (!windows_binary()) return host_path.string();
  // Wine shows the build machine's root as drive Z:.
  std::string path = "\\\\?\\Z:" + std::filesystem::weakly_canonical(host_path).string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string os_text(std::string_view linux_text, std::string_view wine_text) {
  return std::string(windows_binary() ? wine_text : linux_text);
}

std::chrono::milliseconds startup_allowance() {
  return windows_binary() ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(0);
}

// Quotes and control characters pass unchanged, so the text must contain none.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// The file whose appearance tells the console helper to press Ctrl-C: named after the file
// that collects the run's standard error.
std::filesystem::path interrupt_trigger(const std::filesystem::path& error_file) {
  return error_file.string() + ".interrupt";
}

}  // namespace

Outcome run_binary(const std::vector<std::string>& arguments, const RunOptions& options) {
  char out_path[] = "/tmp/zirtavo-cli-out-XXXXXX";
  char err_path[] = "/tmp/zirtavo-cli-err-XXXXXX";
  int out_fd = -1;
  if (options.closed_pipe_output) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    // With the read end closed before the program starts, its first write already meets a broken
    // pipe.
    close(ends[0]);
    out_fd = ends[1];
  } else if (options.standard_output.empty()) {
    out_fd = mkstemp(out_path);
  } else {
    out_fd = open(options.standard_output.c_str(), O_WRONLY | O_CLOEXEC);
  }
  const int err_fd = mkstemp(err_path);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

  // The array only points into the strings around it, so launcher, helper, binary and copies must
  // stay alive and unchanged until execv. The order is launcher, helper with its trigger, program,
  // arguments.
  std::vector<char*> argv;
  std::string launcher = ZIRTAVO_LAUNCHER;
  if (!launcher.empty()) argv.push_back(launcher.data());
  // A watched Windows run goes through the console helper, so that `interrupt` can press Ctrl-C.
  const bool console_helper = windows_binary() && options.while_running;
  const std::filesystem::path trigger = interrupt_trigger(err_path);
  std::string helper = ZIRTAVO_WINE_INTERRUPTER;
  std::string helper_trigger = binary_path(trigger);
  if (console_helper) {
    argv.push_back(helper.data());
    argv.push_back(helper_trigger.data());
  }
  std::string binary = ZIRTAVO_BINARY;
  argv.push_back(binary.data());
  // execv wants writable character pointers, which the caller's constant strings cannot give.
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (options.closed_standard_output) close(1);
    // An ignored signal stays ignored across exec, so the disposition is set in both cases;
    // otherwise the program would inherit whatever the test runner uses.
    signal(SIGPIPE, options.sigpipe_ignored ? SIG_IGN : SIG_DFL);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    if (windows_binary()) {
      // Wine's own diagnostics would mix with the program's standard error.
      setenv("WINEDEBUG", "-all", 1);
      setenv("WINEPREFIX", ZIRTAVO_WINE_PREFIX, 1);
    }
    execv(argv[0], argv.data());
    // Reached only when exec failed. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(127);
  }
  if (options.while_running) options.while_running(child);
  int wait_status = 0;
  // waitpid gives 0 while the child still runs. The deadline is counted from here, after the
  // callback has returned.
  if (!wait_until([&] { return waitpid(child, &wait_status, WNOHANG) != 0; }, options.deadline)) {
    ADD_FAILURE() << "the program did not end within " << options.deadline.count() << " s: killed";
    kill(child, SIGKILL);
    // Collects the killed child, so that no zombie stays and the status below reads 128 + 9 = 137.
    waitpid(child, &wait_status, 0);
  }
  close(out_fd);
  close(err_fd);
  std::error_code ignored;
  // The trigger usually does not exist, so a failed removal is ignored.
  std::filesystem::remove(trigger, ignored);

  Outcome outcome;
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  // Only the run's own temporary file is read back and deleted; a destination chosen by the test
  // is left alone.
  if (options.standard_output.empty() && !options.closed_pipe_output && !options.closed_standard_output) {
    outcome.out = file_text(out_path);
    unlink(out_path);
  }
  outcome.err = file_text(err_path);
  unlink(err_path);
  return outcome;
}

namespace {

// True once the process has a handler of its own for SIGINT (the SigCgt mask of its status).
bool catches(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // Signal n is bit n - 1 of the mask: SIGINT, number 2, is caught when the value 0x2 is set,
      // as in 4002.
      return (mask & (1ull << (signal_number - 1))) != 0;
    }
  }
  return false;
}

}  // namespace

void interrupt(pid_t pid) {
  if (!windows_binary()) {
    kill(pid, SIGINT);
    return;
  }
  std::error_code failed;
  const auto error_file = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", failed);
  if (failed) throw std::runtime_error("the run's standard error is not found: " + failed.message());
  // Creating the file is the whole message; nothing is written into it.
  std::ofstream(interrupt_trigger(error_file)).flush();
}

void interrupt_when_handled(pid_t pid) { signal_when_handled(pid, SIGINT); }

void signal_when_handled(pid_t pid, int signal_number) {
  // Through Wine the program's own console handler cannot be seen from here (Wine handles the
  // signals itself from its first instant): allow for its start-up instead.
  if (windows_binary()) {
    std::this_thread::sleep_for(startup_allowance());
    // Returns here because the mask read below would show Wine's handlers, not the program's.
    if (signal_number == SIGINT) return interrupt(pid);
  }
  // Sent even when no handler showed in time: the test then sees the default action.
  wait_until([&] { return catches(pid, signal_number); }, std::chrono::seconds(10), std::chrono::microseconds(100));
  kill(pid, signal_number);
}

bool ScratchDirectory::holds_at_least(std::size_t count) const {
  return wait_until([&] { return names().size() >= count; }, std::chrono::seconds(20), std::chrono::milliseconds(10));
}

std::vector<std::string> ScratchDirectory::tree() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path())) {
    out.push_back(entry.path().lexically_relative(path()).string());
  }
  // Directory iteration has no defined order, so sorting is what makes the result comparable.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// A directory that cannot be opened counts as holding none, which lets the caller keep polling.
std::size_t hidden_files_under(const std::filesystem::path& directory) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.is_regular_file() && entry.path().filename().string().starts_with(".")) ++count;
  }
  return count;
}

}  // namespace

bool ScratchDirectory::holds_temporary_files(pid_t pid, std::size_t count) const {
  const auto held = [&] {
    return windows_binary() ? hidden_files_under(path()) : open_files_under(pid, path()).size();
  };
  return wait_until([&] { return held() >= count; }, std::chrono::seconds(20), std::chrono::milliseconds(10));
}

std::vector<pid_t> processes_with_argument(std::string_view text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only entries named with digits alone are processes; the rest of /proc is passed over before
    // the number is converted.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    const std::string command_line = file_text(entry.path() / "cmdline");
    if (command_line.find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

}  // namespace zirtavo::testing
