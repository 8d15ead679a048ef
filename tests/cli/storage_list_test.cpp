#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/storage_tree.hpp"
#include "run_binary.hpp"

namespace zirtavo::testing {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(StorageListCommand, PrintsTheListingAsIndentedJson) {
  TempTree tree;
  tree.folder("docs/sub");
  tree.file("docs/a.txt", 12);
  tree.file("docs/sub/b.bin", 30);
  tree.file("notes.txt", 5);
  tree.link("link", tree.path("docs"));
  const std::string& root = tree.canonical();
  const std::string parent = std::filesystem::path(root).parent_path().string();

  // The path as typed goes through a detour; the listing shows the canonical folder.
  const Outcome outcome = run_binary({"storage-list", tree.root() + "/docs/sub/../.."});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "{\n"
                         "  \"directory\": \"" + root + "\",\n"
                         "  \"parent\": \"" + parent + "\",\n"
                         "  \"total_bytes\": 47,\n"
                         "  \"skipped\": 0,\n"
                         "  \"entries\": [\n"
                         "    {\n"
                         "      \"name\": \"docs\",\n"
                         "      \"directory\": \"" + root + "/docs\",\n"
                         "      \"kind\": \"directory\",\n"
                         "      \"bytes\": 42\n"
                         "    },\n"
                         "    {\n"
                         "      \"name\": \"notes.txt\",\n"
                         "      \"directory\": null,\n"
                         "      \"kind\": \"file\",\n"
                         "      \"bytes\": 5\n"
                         "    }\n"
                         "  ]\n"
                         "}\n");
}

TEST(StorageListCommand, FailuresNameThePathAsTyped) {
  TempTree tree;
  tree.file("plain", 1);
  const struct {
    std::string path;
    std::string system_text;
  } cases[] = {
      {tree.root() + "/missing", "No such file or directory"},
      {tree.root() + "//missing/../x", "No such file or directory"},
      {tree.root() + "/plain", "Not a directory"},
      {tree.root() + "/plain/", "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run_binary({"storage-list", c.path});
    EXPECT_EQ(outcome.status, 2) << c.path;
    EXPECT_EQ(outcome.out, "") << c.path;
    EXPECT_EQ(outcome.err, "zirtavo-check: " + c.path + ": " + c.system_text + "\n") << c.path;
  }
}

// A started program whose standard output and error go to files.
struct Started {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

Started start_binary(const std::vector<std::string>& arguments, const std::string& stdout_target) {
  char err_path[] = "/tmp/zirtavo-cli-err-XXXXXX";
  const int err_fd = mkstemp(err_path);
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  const int out_fd = open(stdout_target.c_str(), O_WRONLY | O_CLOEXEC);
  if (out_fd < 0) throw std::runtime_error("cannot open " + stdout_target);

  std::vector<std::string> copies = arguments;
  std::string binary = ZIRTAVO_BINARY;
  std::vector<char*> argv{binary.data()};
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_fd);
  close(err_fd);
  return Started{child, stdout_target, err_path};
}

// True once the process has a handler of its own for SIGINT (the SigCgt mask of its status).
bool catches_sigint(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask & (1ull << (SIGINT - 1))) != 0;
    }
  }
  return false;
}

TEST(StorageListCommand, CtrlCPrintsNothingAndExits130) {
  // A tree large enough that the listing is still at work when the interrupt arrives.
  TempTree tree;
  for (int f = 0; f < 100; ++f) {
    tree.folder("d" + std::to_string(f));
    for (int i = 0; i < 200; ++i) tree.file("d" + std::to_string(f) + "/" + std::to_string(i), 1);
  }
  char out_path[] = "/tmp/zirtavo-cli-out-XXXXXX";
  const int out_fd = mkstemp(out_path);
  ASSERT_GE(out_fd, 0);
  close(out_fd);

  const Started started = start_binary({"storage-list", tree.root()}, out_path);
  // Interrupting before the handler is in place would only prove that the default action
  // kills the process, so wait for the handler first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!catches_sigint(started.pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_EQ(kill(started.pid, SIGINT), 0);
  int status = 0;
  waitpid(started.pid, &status, 0);
  const std::string out = slurp(out_path);
  const std::string err = slurp(started.err_path);
  unlink(out_path);
  unlink(started.err_path.c_str());

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130) << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(StorageListCommand, AFailedWriteIsReportedWithTheWritersText) {
  TempTree tree;
  tree.file("f", 1);
  const Started started = start_binary({"storage-list", tree.root()}, "/dev/full");
  int status = 0;
  waitpid(started.pid, &status, 0);
  const std::string err = slurp(started.err_path);
  unlink(started.err_path.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(err, "zirtavo-check: No space left on device\n");
}

}  // namespace
}  // namespace zirtavo::testing
