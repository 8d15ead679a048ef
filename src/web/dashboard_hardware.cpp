// The machine's hardware identity for the page: read once, on a thread of its
// own (the firmware tables, the disks and the graphics drivers each have their
// deadline there), and kept as the reply for the rest of the session.

#include <chrono>
#include <utility>

#include "hardware/hardware.hpp"
#include "platform/thread_name.hpp"
#include "web/dashboard.hpp"

namespace zirtavo::web {

namespace {

constexpr std::string_view hardware_timeout = "La lecture du mat\u00e9riel n\u2019a pas abouti dans le d\u00e9lai.";
constexpr std::string_view hardware_failed = "Impossible de lire le mat\u00e9riel.";

}  // namespace

Answer Dashboard::hardware() {
  if (!engine_.hardware) return error(500, hardware_failed);
  // Requests that come while the read runs, or after it ended, share it.
  if (!hardware_read_) {
    auto started = BackgroundRead<Reply>::start(
        [read = engine_.hardware] {
          platform::set_current_thread_name("hardware-read");
          return json_reply(hardware::to_json(read()));
        },
        error(500, hardware_failed));
    if (!started) return error(500, started.error());
    hardware_read_ = std::move(*started);
    reads_.push_back([read = hardware_read_] { return read->ended(); });
  }
  return LateReply([read = hardware_read_,
                    until = std::chrono::steady_clock::now() + engine_.read_deadline]() -> std::optional<Reply> {
    if (const auto& reply = read->outcome()) return *reply;
    if (std::chrono::steady_clock::now() < until) return std::nullopt;
    return error(500, hardware_timeout);
  });
}

}  // namespace zirtavo::web
