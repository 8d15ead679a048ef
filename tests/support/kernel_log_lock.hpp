#pragma once
// The machine's kernel log is one for every test running at the same time: a test that writes
// lines into it and counts what a watch saw holds this lock (an flock on a file under /tmp)
// for as long as it writes and watches, so that no other such test's lines land in its count.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zirtavo::testing {

class KernelLogLock {
 public:
  KernelLogLock() : fd_(::open("/tmp/zirtavo-tests-kernel-log.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  KernelLogLock(const KernelLogLock&) = delete;
  KernelLogLock& operator=(const KernelLogLock&) = delete;
  ~KernelLogLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace zirtavo::testing
