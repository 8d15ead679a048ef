#pragma once
// A call that runs on a thread of its own and is never joined: the caller looks at its result
// without waiting, or waits for it until a deadline, and may drop it at any time. A call that
// never returns (a system call stuck on a volume whose server is gone) therefore holds up no
// one: its thread keeps only what it owns and the shared slot for its result, and a result
// that comes after everyone stopped waiting goes nowhere.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/thread_start.hpp"

namespace zirtavo {

template <class T>
class DetachedCall {
 public:
  // Starts `work` on a detached thread. The error is why the thread could not start.
  static Result<DetachedCall> start(std::function<T()> work) {
    auto slot = std::make_shared<Slot>();
    auto started = start_detached_thread([slot, work = std::move(work)] {
      std::optional<T> value;
      try {
        value.emplace(work());
      } catch (...) {
        // An escaped exception ends the call without a result.
      }
      const std::lock_guard lock(slot->mutex);
      slot->value = std::move(value);
      slot->ended = true;
      slot->changed.notify_all();
    });
    if (!started) return fail(started.error());
    return DetachedCall(std::move(slot));
  }

  // True once the call has ended (with a result or by an exception).
  bool ended() const {
    const std::lock_guard lock(slot_->mutex);
    return slot_->ended;
  }

  // Waits until the call has ended or `deadline` has passed, then takes the result: nothing
  // when the call is still running, ended by an exception, or its result was already taken.
  std::optional<T> take_by(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(slot_->mutex);
    slot_->changed.wait_until(lock, deadline, [this] { return slot_->ended; });
    return std::exchange(slot_->value, std::nullopt);
  }

  // The result if the call has ended; never waits.
  std::optional<T> take_now() { return take_by(std::chrono::steady_clock::time_point::min()); }

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool ended = false;
  };

  explicit DetachedCall(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

  std::shared_ptr<Slot> slot_;
};

// Runs every call of `work` at once, each on a detached thread started in the order given, and
// waits for them all until `limit` from now. The results in the same order: nothing for a call
// still running at the deadline (abandoned), one ended by an exception, or one whose thread
// could not start.
template <class T>
std::vector<std::optional<T>> call_all_within(std::vector<std::function<T()>> work, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::optional<DetachedCall<T>>> calls;
  calls.reserve(work.size());
  for (auto& each : work) {
    auto started = DetachedCall<T>::start(std::move(each));
    calls.push_back(started ? std::optional<DetachedCall<T>>(std::move(*started)) : std::nullopt);
  }
  std::vector<std::optional<T>> results;
  results.reserve(calls.size());
  for (auto& call : calls) results.push_back(call ? call->take_by(deadline) : std::nullopt);
  return results;
}

}  // namespace zirtavo
