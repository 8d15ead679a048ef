#include "workload/parallel.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/thread_name.hpp"

namespace zirtavo::workload {

Result<void> parallel(std::size_t threads, const WorkerFunction& worker, WorkControl& control) {
  // Each worker writes only its own slot, which is read after the join.
  std::vector<std::optional<Message>> messages(threads);
  std::vector<std::thread> workers(threads);
  bool spawn_failed = false;
  for (std::size_t index = 0; index < threads; ++index) {
    try {
      workers[index] = std::thread([&worker, &control, &slot = messages[index], index] {
        platform::set_current_thread_name("cpu-" + std::to_string(index));
        Result<void> outcome;
        try {
          outcome = worker(index, control);
        } catch (...) {
          outcome = fail("CPU worker panicked");
        }
        if (!outcome) {
          slot = outcome.error();
          control.request_stop();
        }
      });
    } catch (const std::system_error& error) {
      messages[index] = error.code().message();
      spawn_failed = true;
    }
  }
  if (spawn_failed) control.request_stop();
  for (auto& thread : workers) {
    if (thread.joinable()) thread.join();
  }
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (*it) return fail(**it);
  }
  return {};
}

}  // namespace zirtavo::workload
