#include "workload/mixed.hpp"

#include <optional>
#include <thread>
#include <utility>

#include "core/thread_start.hpp"
#include "workload/faults.hpp"
#include "workload/workload.hpp"

namespace zirtavo::workload {

namespace {

// What one part reports back: a message, whether its own counter reached its minimum, or
// that it threw (the message for that is made after the join, so the handler cannot fail).
struct PartOutcome {
  PartCount count;
  std::optional<Message> message;
  bool complete = false;
  bool panicked = false;
};

}  // namespace

Result<void> mixed(std::vector<Workload> parts, WorkControl& control) {
  return mixed_with_faults(std::move(parts), control, {});
}

Result<void> mixed_with_faults(std::vector<Workload> parts, WorkControl& control, const Faults& faults) {
  std::vector<PartOutcome> outcomes(parts.size());
  for (std::size_t index = 0; index < parts.size(); ++index) outcomes[index].count = parts[index].part_count();
  std::vector<std::thread> threads;
  threads.reserve(parts.size());
  // Joins the started parts however this function is left; a part still running when an
  // exception leaves is stopped first.
  struct JoinAll {
    std::vector<std::thread>& threads;
    WorkControl& control;
    ~JoinAll() {
      for (auto& thread : threads) {
        if (thread.joinable()) {
          control.request_stop();
          thread.join();
        }
      }
    }
  } join_all{threads, control};
  std::optional<Message> start_failure;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    auto started =
        start_thread([&control, &faults, &outcome = outcomes[index], part = std::move(parts[index])]() mutable {
          try {
            // The part shares the run's stop flag and failure slot but counts into a counter of
            // its own, and stamps its kind on the facts it records.
            WorkControl part_control;
            part_control.stop = control.stop;
            part_control.failure = control.failure;
            part_control.part = outcome.count.kind;
            const std::uint64_t minimum = part.minimum();
            auto done = execute_with_faults(std::move(part), part_control, faults);
            outcome.count.verified = part_control.verified.load();
            if (!done) {
              control.request_stop();
              outcome.message = std::move(done.error());
              return;
            }
            outcome.complete = part_control.verified.load() >= minimum;
          } catch (...) {
            control.request_stop();
            outcome.panicked = true;
          }
        });
    if (!started) {
      control.request_stop();
      start_failure = std::move(started.error());
      break;
    }
    threads.push_back(std::move(*started));
  }
  for (auto& thread : threads) thread.join();
  control.parts.clear();
  for (std::size_t index = 0; index < threads.size(); ++index) control.parts.push_back(outcomes[index].count);

  std::optional<Message> message = std::move(start_failure);
  bool complete = !message;
  for (std::size_t index = 0; index < threads.size(); ++index) {
    if (outcomes[index].panicked) message = "Une charge simultan\u00e9e a \u00e9t\u00e9 interrompue.";
    if (outcomes[index].message) message = outcomes[index].message;
    complete = complete && outcomes[index].complete;
  }
  if (message) return fail(*message);
  if (complete) control.verified.store(1);
  return {};
}

}  // namespace zirtavo::workload
