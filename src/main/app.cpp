#include "main/app.hpp"

#include <cerrno>
#include <system_error>
#include <variant>

#include "main/cli.hpp"
#include "main/host.hpp"
#include "main/monitor.hpp"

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

// Writes one JSON document and its line feed, and reports the writer's own error text
// (such as "No space left on device") when standard output refuses it.
Result<void> print_document(std::ostream& out, const std::string& document) {
  errno = 0;
  out << document << '\n';
  out.flush();
  if (out) return {};
  const int error = errno;
  out.clear();
  return fail(error != 0 ? std::system_category().message(error) : std::string("cannot write to standard output"));
}

// What every command but storage-list learns first: the machine it watches and describes.
struct Probe {
  Monitor monitor;
  Host host;
};

Result<Probe> probe() {
  auto opened = monitor();
  if (!opened) return fail(opened.error());
  Host host = inventory(*opened->snapshot, opened->components.get());
  return Probe{std::move(*opened), std::move(host)};
}

int dispatch(const Command& command, std::ostream& out, std::ostream& err) {
  if (std::holds_alternative<command::Ui>(command)) return not_available(err, "ui");
  if (std::holds_alternative<command::StorageList>(command)) return not_available(err, "storage-list");
  if (std::holds_alternative<command::Info>(command)) {
    const auto probed = probe();
    if (!probed) return report_failure(err, probed.error());
    if (auto printed = print_document(out, json::dump(to_json(probed->host), json::Layout::indented)); !printed) {
      return report_failure(err, printed.error());
    }
    return 0;
  }
  if (std::holds_alternative<command::Check>(command)) return not_available(err, "check");
  if (const auto* run = std::get_if<command::Run>(&command)) {
    const auto probed = probe();
    if (!probed) return report_failure(err, probed.error());
    if (auto valid = run->test.validate(probed->host.available_threads); !valid) {
      return report_failure(err, valid.error());
    }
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
