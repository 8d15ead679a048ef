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
#include <sstream>
#include <stdexcept>

namespace zirtavo::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Outcome run_binary(const std::vector<std::string>& arguments, const RunOptions& options) {
  char out_path[] = "/tmp/zirtavo-cli-out-XXXXXX";
  char err_path[] = "/tmp/zirtavo-cli-err-XXXXXX";
  int out_fd = -1;
  if (options.closed_pipe_output) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    close(ends[0]);
    out_fd = ends[1];
  } else if (options.standard_output.empty()) {
    out_fd = mkstemp(out_path);
  } else {
    out_fd = open(options.standard_output.c_str(), O_WRONLY | O_CLOEXEC);
  }
  const int err_fd = mkstemp(err_path);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

  std::vector<char*> argv;
  std::string binary = ZIRTAVO_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (options.while_running) options.while_running(child);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  close(out_fd);
  close(err_fd);

  Outcome outcome;
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  if (options.standard_output.empty() && !options.closed_pipe_output) {
    outcome.out = read_file(out_path);
    unlink(out_path);
  }
  outcome.err = read_file(err_path);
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
      return (mask & (1ull << (signal_number - 1))) != 0;
    }
  }
  return false;
}

}  // namespace

void interrupt_when_handled(pid_t pid) { signal_when_handled(pid, SIGINT); }

void signal_when_handled(pid_t pid, int signal_number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!catches(pid, signal_number) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  kill(pid, signal_number);
}

ScratchDirectory::ScratchDirectory() {
  char pattern[] = "/tmp/zirtavo-cli-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zirtavo::testing
