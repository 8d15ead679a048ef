#pragma once
// Small directory trees for the listing tests, made under a fresh mkdtemp folder and removed
// afterwards, and a way to run a piece of a test in a child process (as another user, in a
// chroot or in a mount namespace) and get its outcome back as text.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace zirtavo::testing {

class TempTree {
 public:
  TempTree() {
    char name[] = "/tmp/zirtavo-storage-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Readable by everyone, so that a child process running as another user can list it.
    if (chmod(name, 0755) != 0) throw std::runtime_error("chmod failed");
    root_ = name;
    canonical_ = std::filesystem::canonical(root_).string();
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The folder as created, and its canonical form (what a listing shows).
  const std::string& root() const { return root_; }
  const std::string& canonical() const { return canonical_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  void folder(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }

  // A file of `bytes` bytes of real content.
  void file(const std::string& relative, std::size_t bytes) const {
    std::ofstream out(path(relative), std::ios::binary);
    const std::string content(bytes, 'x');
    out << content;
    if (!out) throw std::runtime_error("cannot write " + relative);
  }

  // A file whose length is `bytes` without using the space (a sparse file).
  void sparse_file(const std::string& relative, std::uint64_t bytes) const {
    { std::ofstream out(path(relative), std::ios::binary); }
    std::filesystem::resize_file(path(relative), bytes);
  }

  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, path(relative));
  }

 private:
  std::string root_;
  std::string canonical_;
};

// Runs `body` in a forked child and returns what it returned. The child's exit status is
// 0 when `body` returned normally; anything else is reported as a failure text.
inline std::string in_child_process(const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(channel[0]);
    const std::string text = body();
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(channel[1], text.data() + written, text.size() - written);
      if (n <= 0) _exit(3);
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child process failed: " + text;
  return text;
}

}  // namespace zirtavo::testing
