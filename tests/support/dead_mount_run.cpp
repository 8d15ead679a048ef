// Runs a program with a FUSE file system that never answers mounted over a folder, in a mount
// namespace of its own: the machine of a user whose network share has stopped answering, for
// the tests that start the program from outside C++.
//
//   dead_mount_run FOLDER PROGRAM [ARGUMENT...]
//
// The program replaces this one and inherits the file system's descriptor, which nobody
// reads: every query that reaches the folder waits in the kernel until the program ends and
// the descriptor with it. Exits with 77, the reason on standard error, when no file system can
// be mounted here (no root, no /dev/fuse), and with 127 when the program cannot be started.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/fuse_mount.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dead_mount_run FOLDER PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  if (!std::filesystem::is_directory(folder)) {
    std::fprintf(stderr, "no folder %s to mount over\n", argv[1]);
    return 77;
  }
  zirtavo::testing::FuseMount mount(folder, "fuse.sshfs");
  if (const auto why = mount.unavailable()) {
    std::fprintf(stderr, "%s\n", why->c_str());
    return 77;
  }
  // The descriptor outlives this program's image: the mount stays dead rather than aborted.
  const int flags = fcntl(mount.descriptor(), F_GETFD);
  if (flags < 0 || fcntl(mount.descriptor(), F_SETFD, flags & ~FD_CLOEXEC) != 0) {
    std::fprintf(stderr, "cannot hand the file system's descriptor on: %s\n", std::strerror(errno));
    return 127;
  }
  execv(argv[2], argv + 2);
  std::fprintf(stderr, "cannot start %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
