#pragma once
// A start line for threads that must begin together: each party arrives and waits until every
// party has arrived.
//
// It is a mutex and a condition variable rather than std::barrier: libstdc++ 12 implements the
// barrier's waiting on systems without futexes (the Windows build) through a waiter pool that
// can miss its wake-up, leaving the last waiter blocked for good.

#include <condition_variable>
#include <mutex>

namespace zirtavo {

class StartLine {
 public:
  explicit StartLine(int parties) : waiting_(parties) {}
  StartLine(const StartLine&) = delete;
  StartLine& operator=(const StartLine&) = delete;

  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ <= 0) {
      all_arrived_.notify_all();
      return;
    }
    all_arrived_.wait(lock, [this] { return waiting_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  int waiting_;
};

}  // namespace zirtavo
