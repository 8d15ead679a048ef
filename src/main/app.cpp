#include "main/app.hpp"

#include <thread>
#include <variant>

#include "main/cli.hpp"

namespace zirtavo {

namespace {

// The failure line of every command: the message on standard error, status 2.
int report_failure(std::ostream& err, const Message& message) {
  err << program_name << ": " << message << '\n';
  err.flush();
  return 2;
}

int not_available(std::ostream& err, std::string_view name) {
  return report_failure(err, "the " + std::string(name) + " command is not available in this build");
}

int dispatch(const Command& command, std::ostream& out, std::ostream& err) {
  (void)out;
  if (std::holds_alternative<command::Ui>(command)) return not_available(err, "ui");
  if (std::holds_alternative<command::StorageList>(command)) return not_available(err, "storage-list");
  if (std::holds_alternative<command::Info>(command)) return not_available(err, "info");
  if (std::holds_alternative<command::Check>(command)) return not_available(err, "check");
  if (const auto* run = std::get_if<command::Run>(&command)) {
    const std::size_t available = std::max(1u, std::thread::hardware_concurrency());
    if (auto valid = run->test.validate(available); !valid) return report_failure(err, valid.error());
    return not_available(err, "run");
  }
  return not_available(err, "suite");
}

}  // namespace

int run_program(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // Started without any argument (for example from a file manager): the dashboard with its
  // defaults, without asking the parser.
  if (arguments.empty()) return dispatch(command::Ui{}, out, err);
  const Parsed parsed = parse_command_line(arguments, out, err);
  if (!parsed.command) return parsed.exit_status;
  return dispatch(*parsed.command, out, err);
}

}  // namespace zirtavo
