#pragma once
// Where the workers of one test run: the logical processors each worker is
// pinned to, and the ones it was seen running on. The workers pin themselves
// and report what they observe after each unit of work; the caller reads it all
// once they are joined.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zirtavo {

class WorkerPlacement {
 public:
  // One set per worker, in worker order; a worker beyond them is left where the
  // system puts it.
  explicit WorkerPlacement(std::vector<std::vector<std::uint32_t>> pinned) {
    for (auto& set : pinned) {
      workers_.push_back(std::make_unique<Worker>());
      workers_.back()->pinned = std::move(set);
    }
  }

  std::size_t workers() const { return workers_.size(); }

  // Empty for a worker that has no set.
  const std::vector<std::uint32_t>& pinned(std::size_t worker) const {
    static const std::vector<std::uint32_t> none;
    return worker < workers_.size() ? workers_[worker]->pinned : none;
  }

  // Called by `worker` after each unit of work with the processor it runs on.
  // Only a change of processor takes the lock, so a pinned worker pays one
  // relaxed load per call.
  void observe(std::size_t worker, std::optional<std::uint32_t> processor) {
    if (worker >= workers_.size() || !processor) return;
    Worker& slot = *workers_[worker];
    const std::int64_t now = *processor;
    if (slot.last.load(std::memory_order_relaxed) == now) return;
    slot.last.store(now, std::memory_order_relaxed);
    const std::lock_guard lock(slot.mutex);
    for (const std::uint32_t seen : slot.seen) {
      if (seen == *processor) return;
    }
    slot.seen.push_back(*processor);
  }

  // The processors `worker` was seen on, ascending.
  std::vector<std::uint32_t> observed(std::size_t worker) const {
    if (worker >= workers_.size()) return {};
    const std::lock_guard lock(workers_[worker]->mutex);
    std::vector<std::uint32_t> seen = workers_[worker]->seen;
    std::sort(seen.begin(), seen.end());
    return seen;
  }

  // The first failure of a worker to pin itself.
  void record_pin_failure(std::string message) {
    const std::lock_guard lock(failure_mutex_);
    if (!pin_failure_) pin_failure_ = std::move(message);
  }
  std::optional<std::string> pin_failure() const {
    const std::lock_guard lock(failure_mutex_);
    return pin_failure_;
  }

 private:
  struct Worker {
    std::vector<std::uint32_t> pinned;
    std::atomic<std::int64_t> last{-1};
    mutable std::mutex mutex;
    std::vector<std::uint32_t> seen;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
  mutable std::mutex failure_mutex_;
  std::optional<std::string> pin_failure_;
};

}  // namespace zirtavo
