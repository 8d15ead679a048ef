/*
 * Gives stop causes and run commands their JSON names and reads the system clock.
 * `stop_cause_from_json_name` compares against the stop cause names, so changing one makes rows
 * written earlier fail to read.
 */
#include "report/run_record.hpp"

#include <chrono>

namespace zirtavo {

std::string_view json_name(StopCause cause) {
  switch (cause) {
    case StopCause::interrupt: return "interrupt";
    case StopCause::console_closed: return "console_closed";
    case StopCause::stop_button: return "stop_button";
    case StopCause::quit: return "quit";
    case StopCause::temperature_limit: return "temperature_limit";
    case StopCause::sensor_lost: return "sensor_lost";
  }
  return "interrupt";
}

std::string_view json_name(RunCommand command) {
  switch (command) {
    case RunCommand::run: return "run";
    case RunCommand::suite: return "suite";
    case RunCommand::check: return "check";
    case RunCommand::dashboard_run: return "dashboard_run";
    case RunCommand::dashboard_check: return "dashboard_check";
    case RunCommand::cores: return "cores";
    case RunCommand::memory_stress: return "memory_stress";
  }
  return "run";
}

std::uint64_t unix_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast, which would turn a negative count into a huge time.
  if (since_epoch.count() < 0) return 0;
  // The conversion drops the fraction: 1999 microseconds give 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace zirtavo
