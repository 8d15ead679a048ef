#pragma once
// The table of system calls the Linux file layer uses, changed by a test and put back as it was
// when the test ends.

#include "platform/linux/file_calls.hpp"

namespace zirtavo::testing {

class ForcedFileCalls {
 public:
  ForcedFileCalls() : saved_(platform::file_calls()) {}
  ~ForcedFileCalls() { platform::file_calls() = saved_; }
  ForcedFileCalls(const ForcedFileCalls&) = delete;
  ForcedFileCalls& operator=(const ForcedFileCalls&) = delete;

 private:
  platform::FileCalls saved_;
};

}  // namespace zirtavo::testing
