#include "workload/mixed.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "workload/faults.hpp"
#include "workload/workload.hpp"

namespace zirtavo::workload {

namespace {

// What one part reports back: a message, or whether its own counter reached its minimum.
struct PartOutcome {
  std::optional<Message> message;
  bool complete = false;
};

}  // namespace

Result<void> mixed(std::vector<Workload> parts, WorkControl& control) {
  return mixed_with_faults(std::move(parts), control, {});
}

Result<void> mixed_with_faults(std::vector<Workload> parts, WorkControl& control, const Faults& faults) {
  std::vector<PartOutcome> outcomes(parts.size());
  std::vector<std::thread> threads;
  threads.reserve(parts.size());
  std::optional<Message> spawn_failure;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    try {
      threads.emplace_back([&control, &faults, &outcome = outcomes[index], part = std::move(parts[index])]() mutable {
        try {
          // The part shares the run's stop flag but counts into a counter of its own.
          WorkControl part_control;
          part_control.stop = control.stop;
          const std::uint64_t minimum = part.minimum();
          auto done = execute_with_faults(std::move(part), part_control, faults);
          if (!done) {
            control.request_stop();
            outcome.message = done.error();
            return;
          }
          outcome.complete = part_control.verified.load() >= minimum;
        } catch (...) {
          control.request_stop();
          outcome.message = "Une charge simultanée a été interrompue.";
        }
      });
    } catch (const std::system_error& error) {
      control.request_stop();
      spawn_failure = error.code().message();
      break;
    }
  }
  for (auto& thread : threads) thread.join();

  std::optional<Message> message = spawn_failure;
  bool complete = !spawn_failure;
  for (std::size_t index = 0; index < threads.size(); ++index) {
    if (outcomes[index].message) message = outcomes[index].message;
    complete = complete && outcomes[index].complete;
  }
  if (message) return fail(*message);
  if (complete) control.verified.store(1);
  return {};
}

}  // namespace zirtavo::workload
