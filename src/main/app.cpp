#include "main/app.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <variant>

#include "main/cli.hpp"
#include "main/json_text.hpp"
#include "platform/interrupt.hpp"
#include "storage/listing.hpp"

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

// Writes one JSON document and its line feed; a failed write becomes the writer's error text.
Result<void> print_document(std::ostream& out, const std::string& document) {
  errno = 0;
  out << document << '\n';
  out.flush();
  if (!out) {
    const int error = errno;
    return fail(error != 0 ? std::system_category().message(error) : "could not write to standard output");
  }
  return {};
}

// `storage-list`: runs before any system query, with Ctrl-C routed to the listing's cancel flag.
int storage_list(const command::StorageList& command, std::ostream& out, std::ostream& err) {
  // The handler keeps pointing at the flag after the listing returns, until the process
  // ends, so the flag must not live on this stack frame: a late Ctrl-C would write into
  // whatever the frame has become.
  static std::atomic<bool> cancel{false};
  cancel.store(false);
  if (auto installed = platform::install_interrupt_handler(cancel); !installed) {
    return report_failure(err, installed.error());
  }
  auto listing = storage::list(command.directory, cancel);
  if (!listing) {
    if (listing.error().kind == storage::ListError::Kind::interrupted) return 130;
    return report_failure(err, command.directory.string() + ": " + listing.error().message);
  }
  auto printed = print_document(out, json::dump(storage::to_json(*listing), json::Layout::indented));
  if (!printed) return report_failure(err, printed.error());
  return 0;
}

int dispatch(const Command& command, std::ostream& out, std::ostream& err) {
  if (std::holds_alternative<command::Ui>(command)) return not_available(err, "ui");
  if (const auto* storage_list_command = std::get_if<command::StorageList>(&command)) {
    return storage_list(*storage_list_command, out, err);
  }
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
