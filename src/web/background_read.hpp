#pragma once
// A read of the machine or of a folder that runs on a thread of its own, looked
// at from the serving thread only: the requests that need it share it, and its
// outcome, once there, is kept. Its thread is never joined (see DetachedCall):
// one stuck in the system holds up no request.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/detached_call.hpp"
#include "core/result.hpp"

namespace zirtavo::web {

template <class T>
class BackgroundRead {
 public:
  // Starts `work`; `crashed` stands for the outcome of a call that ended by an
  // exception.
  static Result<std::shared_ptr<BackgroundRead>> start(std::function<T()> work, T crashed) {
    auto call = DetachedCall<T>::start(std::move(work));
    if (!call) return fail(call.error());
    return std::make_shared<BackgroundRead>(std::move(*call), std::move(crashed));
  }

  BackgroundRead(DetachedCall<T> call, T crashed) : call_(std::move(call)), crashed_(std::move(crashed)) {}

  // The outcome once the call has ended; never waits.
  const std::optional<T>& outcome() {
    if (!outcome_ && call_.ended()) {
      auto taken = call_.take_now();
      outcome_ = taken ? std::move(*taken) : crashed_;
    }
    return outcome_;
  }

  // Whether its thread has ended; never waits.
  bool ended() const { return outcome_.has_value() || call_.ended(); }

 private:
  DetachedCall<T> call_;
  T crashed_;
  std::optional<T> outcome_;
};

}  // namespace zirtavo::web
