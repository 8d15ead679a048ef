#include "app/app.hpp"
#include "core/path_text.hpp"

#include <array>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <variant>

#include "core/json_text.hpp"
#include "app/cli.hpp"
#include "app/selftest_command.hpp"
#include "app/cores_command.hpp"
#include "driver/driver.hpp"
#include "driver/hardware_inventory.hpp"
#include "report/boot_stamp.hpp"
#include "hardware/error_records.hpp"
#include "platform/hardware_errors.hpp"
#include "report/host.hpp"
#include "report/html/html_report.hpp"
#include "journal/journal_reader.hpp"
#include "driver/monitor.hpp"
#include "report/output_file.hpp"
#include "driver/suite.hpp"
#include "memory_stress/stress_run.hpp"
#include "platform/host_facts.hpp"
#include "platform/interrupt.hpp"
#include "storage/listing.hpp"
#include "web/server.hpp"

namespace zirtavo {

namespace {

// The failure line of every command: the message on standard error, status 2. Messages
// carry texts from input (keys, kinds, paths), so they are made one safe line first.
int report_failure(std::ostream& err, const Message& message) {
  err << program_name << ": " << json::one_line(message) << '\n';
  err.flush();
  return 2;
}

// The failure line for an exception that reached the entry point. Writing the message may
// itself fail for want of memory; a fixed line is written then.
int report_exception(std::ostream& err, const char* what) noexcept {
  try {
    return report_failure(err, what);
  } catch (...) {
    try {
      err.clear();
      err << program_name << ": out of memory\n";
      err.flush();
    } catch (...) {
    }
    return 2;
  }
}

// `storage-list`: runs before any system query, with Ctrl-C routed to the listing's cancel flag.
int storage_list(const command::StorageList& command, std::ostream& out, std::ostream& err) {
  std::atomic<bool> cancel{false};
  if (auto installed = platform::install_interrupt_handler(cancel); !installed) {
    return report_failure(err, installed.error());
  }
  auto listing = storage::list(command.directory, cancel);
  platform::detach_interrupt_handler(cancel);
  if (!listing) {
    if (listing.error().kind == storage::ListError::Kind::interrupted) return platform::interrupted_exit_status();
    return report_failure(err, utf8_text(command.directory) + ": " + listing.error().message);
  }
  if (auto printed = print_json(out, storage::to_json(*listing)); !printed) return report_failure(err, printed.error());
  return 0;
}

// `report`: the report of a journal or of a saved JSON report, read without any system query but
// the boot identity (two small system files) and, for a journal that ends abruptly, the records
// the system kept across a restart.
// Without an output option the JSON report is printed.
int make_report(const command::Report& command, std::ostream& out, std::ostream& err) {
  const std::array<std::pair<const char*, const std::optional<std::filesystem::path>*>, 3> outputs = {{
      {"HTML", &command.html}, {"JSON", &command.json}, {"CSV", &command.csv}}};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (*outputs[i].second && *outputs[j].second && same_output_path(**outputs[i].second, **outputs[j].second)) {
        return report_failure(err, std::string(outputs[j].first) + " and " + outputs[i].first + " must use distinct paths");
      }
    }
  }
  auto record = read_run_file(command.input);
  if (!record) return report_failure(err, record.error());
  // A journal read in the boot that wrote it belongs to a program that stopped alone.
  judge_abrupt_end(*record, boot_stamp(platform::boot_identity()));
  const json::Record document = to_json(record->report);
  if (!command.html && !command.json && !command.csv) {
    if (auto printed = print_json(out, document); !printed) return report_failure(err, printed.error());
    return 0;
  }
  std::array<std::optional<OutputReservation>, 3> reserved;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto opened = open_output(*outputs[i].second);
    if (!opened) return report_failure(err, opened.error());
    reserved[i] = std::move(*opened);
  }
  // After an abrupt end, the page also tells what the system recorded across the restart (the one
  // query of the machine this command makes).
  std::string page;
  if (reserved[0]) {
    PageContext context = page_context(*record);
    if (record->abrupt) {
      const auto since = static_cast<std::int64_t>(record->report.started_at_unix_s) * 1000;
      const auto kept = platform::records_across_restart(since);
      context.sections.push_back(html_restart_section(hardware::events_across_restart(kept), kept));
    }
    page = html_report(*record, context);
  }
  const std::array<std::string, 3> texts = {std::move(page),
                                            reserved[1] ? json::dump(document, json::Layout::indented) : std::string(),
                                            reserved[2] ? csv_text(record->report.results) : std::string()};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!reserved[i]) continue;
    if (auto written = write_output(*reserved[i], texts[i]); !written) return report_failure(err, written.error());
    if (auto saved = persist(std::move(*reserved[i])); !saved) return report_failure(err, saved.error());
  }
  return 0;
}

// What every command but storage-list learns first, in this order: the machine it watches,
// the machine's description, and the start time of the command.
struct Probe {
  Monitor monitor;
  // Shared by the host inventory and the hardware identity: a volume whose query is stuck is
  // asked once, and named as not answering by the second.
  std::unique_ptr<platform::HostFacts> facts;
  Host host;
  std::uint64_t started_at_unix_s = 0;
};

Result<Probe> probe() {
  auto opened = monitor();
  if (!opened) return fail(opened.error());
  auto facts = platform::open_host_facts("/", platform::one_query_at_a_time(platform::volume_space));
  Host host = inventory(*facts, *opened->snapshot, opened->components.get());
  auto started = unix_time();
  if (!started) return fail(started.error());
  return Probe{std::move(*opened), std::move(facts), std::move(host), *started};
}

// Runs a list of tests and turns the runner's outcome into the exit status.
int run_list(Probe& probed, RunCommand command, const std::vector<Test>& tests, const Output& output,
             std::ostream& out, std::ostream& err) {
  const bool continue_after_skip = command == RunCommand::check;
  // Read only when a document of ours shows it.
  std::optional<hardware::Hardware> hardware;
  if (output.html || output.journal) hardware = hardware_inventory(*probed.facts);
  RunRequest request{tests, output, probed.host, probed.started_at_unix_s, continue_after_skip, command};
  if (hardware) request.hardware = &*hardware;
  auto status = run(request, *probed.monitor.snapshot, probed.monitor.components.get(), out, err);
  if (!status) return report_failure(err, status.error());
  return *status;
}

int dispatch(const Command& command, std::ostream& out, std::ostream& err) {
  if (const auto* listing = std::get_if<command::StorageList>(&command)) return storage_list(*listing, out, err);
  if (const auto* report = std::get_if<command::Report>(&command)) return make_report(*report, out, err);

  if (const auto* info = std::get_if<command::Info>(&command); info != nullptr && info->hardware) {
    const auto facts = platform::open_host_facts();
    if (auto printed = print_json(out, hardware::to_json(hardware_inventory(*facts))); !printed) {
      return report_failure(err, printed.error());
    }
    return 0;
  }

  auto probed = probe();
  if (!probed) return report_failure(err, probed.error());

  if (const auto* ui = std::get_if<command::Ui>(&command)) {
    // The journal folder must exist before the dashboard starts: its runs will write there.
    std::error_code unreadable;
    if (ui->journal && !std::filesystem::is_directory(*ui->journal, unreadable)) {
      return report_failure(err, "Journal folder not found: " + utf8_text(*ui->journal));
    }
    auto served =
        web::serve(probed->host, web::UiOptions{ui->installers, ui->no_open, ui->port, ui->journal}, out, err);
    if (!served) return report_failure(err, served.error());
    return *served;
  }
  if (std::holds_alternative<command::Info>(command)) {
    if (auto printed = print_json(out, to_json(probed->host)); !printed) return report_failure(err, printed.error());
    return 0;
  }
  if (const auto* check = std::get_if<command::Check>(&command)) {
    return run_list(*probed, RunCommand::check, check_plan(probed->host), check->output, out, err);
  }
  if (const auto* selftest = std::get_if<command::SelfTest>(&command)) {
    return selftest_command(*selftest, *probed->monitor.snapshot, probed->host, out, err);
  }
  if (const auto* cycle = std::get_if<command::Cores>(&command)) {
    return cores_command(*cycle, *probed->monitor.snapshot, probed->monitor.components.get(), probed->host,
                         probed->started_at_unix_s, out, err);
  }
  if (const auto* single = std::get_if<command::Run>(&command)) {
    return run_list(*probed, RunCommand::run, {single->test}, single->output, out, err);
  }
  if (const auto* stress = std::get_if<command::MemoryStress>(&command)) {
    std::optional<hardware::Hardware> hardware;
    if (stress->output.html || stress->output.journal) hardware = hardware_inventory(*probed->facts);
    auto status = memory_stress::run_command(stress->request, stress->output, probed->host, probed->started_at_unix_s,
                                             hardware ? &*hardware : nullptr, *probed->monitor.snapshot,
                                             probed->monitor.components.get(), out, err);
    if (!status) return report_failure(err, status.error());
    return *status;
  }
  const auto& suite = std::get<command::Suite>(command);
  auto tests = read_profile(suite.profile);
  if (!tests) return report_failure(err, tests.error());
  return run_list(*probed, RunCommand::suite, *tests, suite.output, out, err);
}

}  // namespace

int run_program(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // Failures are values, but an exception (a lack of memory, a library's own) must still end
  // the command the same way: the stack unwinds, so threads are joined and temporary files
  // deleted, and the error line is written.
  try {
    // Started without any argument (for example from a file manager): the dashboard with its
    // defaults, without asking the parser.
    if (arguments.empty()) return dispatch(command::Ui{}, out, err);
    const Parsed parsed = parse_command_line(arguments, out, err);
    if (!parsed.command) return parsed.exit_status;
    return dispatch(*parsed.command, out, err);
  } catch (const std::exception& error) {
    return report_exception(err, error.what());
  } catch (...) {
    return report_exception(err, "unexpected failure");
  }
}

}  // namespace zirtavo
