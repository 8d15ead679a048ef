// The dashboard's self-test: started like a run on the thread "dashboard-test", followed by the
// page through GET /api/selftest, stopped by the stop button like a run.

#include <mutex>
#include <utility>

#include "core/thread_start.hpp"
#include "platform/thread_name.hpp"
#include "web/dashboard.hpp"

namespace zirtavo::web {

// Where the self-test stands, written by the test thread and read by the serving thread.
class SelfTestWatch {
 public:
  explicit SelfTestWatch(std::size_t count) : count_(count) {}

  // The three values change under one lock, so a poll cannot pair one step's index with another
  // step's verifier.
  void step(std::size_t index, Verifier verifier, bool faulty) {
    const std::lock_guard lock(mutex_);
    index_ = index;
    verifier_ = verifier;
    faulty_ = faulty;
  }
  void finish(SelfTestResult result) {
    // The result is moved to the heap before the lock is taken, which leaves one pointer move
    // under it.
    auto kept = std::make_shared<const SelfTestResult>(std::move(result));
    const std::lock_guard lock(mutex_);
    result_ = std::move(kept);
  }
  std::shared_ptr<const SelfTestResult> result() const {
    const std::lock_guard lock(mutex_);
    return result_;
  }

  // The state as the page reads it; `running` is the engine's own flag.
  json::Record to_json(bool running) const {
    const std::lock_guard lock(mutex_);
    json::Record out = json::Record::object();
    // A stored result ends the run for the page, even if the thread has not yet set its finished
    // flag.
    out["running"] = running && !result_;
    out["count"] = count_;
    out["index"] = index_ ? json::Record(*index_) : json::Record(nullptr);
    out["verifier"] = verifier_ ? json::Record(json_name(*verifier_)) : json::Record(nullptr);
    out["name"] = verifier_ ? json::Record(french_name(*verifier_)) : json::Record(nullptr);
    out["faulty"] = faulty_;
    // The qualified name is needed: inside the class, a bare to_json would find this member and
    // hide the free function.
    out["result"] = result_ ? zirtavo::to_json(*result_) : json::Record(nullptr);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  // Empty until the first step, then left at the last one reported, even after the result has
  // arrived.
  std::optional<std::size_t> index_;
  std::optional<Verifier> verifier_;
  bool faulty_ = false;
  std::shared_ptr<const SelfTestResult> result_;
};

Reply Dashboard::selftest(const Host& host) {
  if (busy()) return error(409, "Une op\u00e9ration est d\u00e9j\u00e0 en cours.");
  if (!engine_.selftest) return error(500, engine_crashed_message);
  SelfTestOptions options;
  options.available_threads = static_cast<std::size_t>(host.available_threads);
  options.machine = host.machine;
  options.processor = host.processor;
  // No list of verifiers is set above, so the count is that of the default options, the same ones
  // the engine gets.
  auto watch = std::make_shared<SelfTestWatch>(options.verifiers.size());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto end = std::make_shared<WorkerEnd>();
  auto worker = start_thread([engine = engine_, options, watch, cancel, end] {
    platform::set_current_thread_name("dashboard-test");
    try {
      auto opened = engine.open_monitor();
      if (opened) {
        // Runs the self-test to its end on this thread. The callback may hold watch by reference
        // because it is used during this call, while the closure still owns the pointer.
        watch->finish(engine.selftest(options, *opened->snapshot, *cancel,
                                      [&watch](std::size_t index, Verifier verifier, bool faulty) {
                                        watch->step(index, verifier, faulty);
                                      }));
      } else {
        // No result is stored, so the page sees a null result and running turns false once
        // finished is set.
        end->crashed = true;
      }
    } catch (...) {
      end->crashed = true;
    }
    end->finished.store(true);
  });
  // Returning here leaves selftest_ untouched, so the former result stays readable.
  if (!worker) return error(500, worker.error());
  worker_ = std::move(*worker);
  worker_end_ = std::move(end);
  cancel_ = std::move(cancel);
  selftest_ = std::move(watch);
  return selftest_state();
}

Reply Dashboard::selftest_state() const {
  if (!selftest_) return json_reply(json::Record{{"running", false}, {"count", 0}, {"result", nullptr}});
  return json_reply(selftest_->to_json(running()));
}

// Null before a first self-test and until the current one has finished. The caller shares
// ownership, so a later self-test does not take the result away from it.
std::shared_ptr<const SelfTestResult> Dashboard::selftest_result() const {
  return selftest_ ? selftest_->result() : nullptr;
}

}  // namespace zirtavo::web
