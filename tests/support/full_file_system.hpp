#pragma once
// A small memory file system (tmpfs of 64 KiB) mounted at a folder, in a private mount namespace
// of the calling thread, which the programs it starts inherit, and filled to its last block: a
// new file can still be created there, but not a byte written into it. Dropping the value
// unmounts it and returns the thread to the mount namespace it had. Linux only, and root only.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zirtavo::testing {

class FullFileSystem {
 public:
  explicit FullFileSystem(std::filesystem::path point) : point_(std::move(point)) {
    if (geteuid() != 0) {
      reason_ = "mounting a file system needs root";
      return;
    }
    original_namespace_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (original_namespace_ < 0 || unshare(CLONE_NEWNS) != 0) {
      reason_ = "no private mount namespace (" + system_text(errno) + ")";
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = "cannot make the mounts private (" + system_text(errno) + ")";
      return;
    }
    if (mount("zirtavo-full", point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) {
      reason_ = "cannot mount a tmpfs (" + system_text(errno) + ")";
      return;
    }
    mounted_ = true;
    const int filler = ::open((point_ / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (filler < 0) {
      reason_ = "cannot create the filler (" + system_text(errno) + ")";
      return;
    }
    const std::vector<char> block(4096, 'f');
    int error = 0;
    while (true) {
      const ssize_t written = ::write(filler, block.data(), block.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        error = written < 0 ? errno : ENOSPC;
        break;
      }
    }
    ::close(filler);
    if (error != ENOSPC) reason_ = "the file system did not fill (" + system_text(error) + ")";
  }

  ~FullFileSystem() {
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
    if (original_namespace_ >= 0) {
      setns(original_namespace_, CLONE_NEWNS);
      ::close(original_namespace_);
    }
  }

  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  // Why the full file system is not in place; nothing once it is.
  std::optional<std::string> unavailable() const {
    if (mounted_ && reason_.empty()) return std::nullopt;
    return reason_.empty() ? std::optional<std::string>("unknown") : std::optional<std::string>(reason_);
  }

  // The names in the file system, the filler's among them.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(point_)) found.push_back(entry.path().filename());
    return found;
  }

 private:
  static std::string system_text(int error) { return std::strerror(error); }

  std::filesystem::path point_;
  int original_namespace_ = -1;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace zirtavo::testing
