#pragma once
// A FUSE file system mounted from a /dev/fuse descriptor of the test's own, in
// a private mount namespace of the calling thread, which the programs it starts
// inherit. Whoever reads the descriptor answers the file system's requests;
// nobody reading it makes a share whose server has gone, where every query
// waits in the kernel until the connection is aborted. Dropping the value
// closes the descriptor (aborting the connection), unmounts and returns the
// thread to the mount namespace it had. Linux only.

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

namespace zirtavo::testing {

class FuseMount {
 public:
  // Mounts at `point`, an existing folder, as a file system of type `type`
  // ("fuse.<name>").
  FuseMount(std::filesystem::path point, const std::string &type) : point_(std::move(point)) {
    if (geteuid() != 0) {
      reason_ = "mounting a file system needs root";
      return;
    }
    fuse_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_ < 0) {
      reason_ = "no /dev/fuse (" + system_text(errno) + ")";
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
    const std::string options = "fd=" + std::to_string(fuse_) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("zirtavo", point_.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      reason_ = "cannot mount a FUSE file system (" + system_text(errno) + ")";
      return;
    }
    mounted_ = true;
  }

  ~FuseMount() {
    // Closing the only descriptor of the connection aborts it: every waiting
    // query fails.
    if (fuse_ >= 0) ::close(fuse_);
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
    if (original_namespace_ >= 0) {
      setns(original_namespace_, CLONE_NEWNS);
      ::close(original_namespace_);
    }
  }

  FuseMount(const FuseMount &) = delete;
  FuseMount &operator=(const FuseMount &) = delete;

  // Why the file system could not be mounted; nothing once it is.
  std::optional<std::string> unavailable() const {
    if (mounted_) return std::nullopt;
    return reason_.empty() ? std::optional<std::string>("unknown") : std::optional<std::string>(reason_);
  }

  const std::filesystem::path &point() const { return point_; }
  // The connection's descriptor, from which the kernel's requests are read.
  int descriptor() const { return fuse_; }

 private:
  static std::string system_text(int error) { return std::strerror(error); }

  std::filesystem::path point_;
  int fuse_ = -1;
  int original_namespace_ = -1;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace zirtavo::testing
