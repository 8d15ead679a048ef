/*
 * Runs the memory test as a single driver job and, for the command, reports its result. execute
 * hands execute_job a preparer that sizes and builds the workload, and keeps a shared pointer to
 * it so that its record can be read once the job is over. run_command does its checks and opens
 * its outputs before the run, follows the run through the sample observer and the StressTracker,
 * then prints and saves. An output failure after the run is held until the other files have been
 * tried.
 */
#include "memory_stress/stress_run.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/version.hpp"
#include "driver/execute_job.hpp"
#include "hardware/memory_map.hpp"
#include "journal/journal_writer.hpp"
#include "memory_stress/stress_document.hpp"
#include "memory_stress/stress_html.hpp"
#include "memory_stress/stress_progress.hpp"
#include "platform/hardware_sources.hpp"
#include "platform/interrupt.hpp"
#include "platform/system.hpp"
#include "report/html/html_report.hpp"
#include "report/report.hpp"

namespace zirtavo::memory_stress {

namespace {

constexpr std::uint64_t bytes_per_mib = 1 << 20;

// Names the module of each error whose physical address is known, from the firmware's tables.
std::vector<std::string> modules_of(const std::vector<workload::StressError>& errors) {
  // One entry per error from the start, so every return below keeps the list aligned with the
  // errors by index.
  std::vector<std::string> modules(errors.size(), "module inconnu");
  bool located = false;
  for (const auto& error : errors) located = located || error.physical_address.has_value();
  // The firmware is read only when at least one error has an address to look up.
  if (!located) return modules;
  const platform::FirmwareReading firmware = platform::open_hardware_sources()->firmware();
  if (!firmware.tables) return modules;
  const std::string& table = firmware.tables->table;
  const auto ranges =
      hardware::module_ranges(std::span(reinterpret_cast<const std::uint8_t*>(table.data()), table.size()));
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (!errors[i].physical_address) continue;
    if (auto module = hardware::module_at(ranges, *errors[i].physical_address)) modules[i] = *module;
  }
  return modules;
}

}  // namespace

std::uint64_t planned_bytes(std::uint32_t percent, std::uint64_t available_bytes, std::uint64_t total_bytes) {
  // Dividing first keeps the product from overflowing and loses less than 95 bytes at the highest
  // accepted share.
  const std::uint64_t share = available_bytes / 100 * percent;
  const std::uint64_t kept = 2 * workload::memory_floor_bytes(total_bytes);
  // The comparison guards the unsigned subtraction, which would wrap to a huge size. With 10 GiB
  // available and a floor of 1 GiB, 2 GiB are kept: a 90 % share of 9 GiB is cut to 8 GiB. With 2
  // GiB or less available, the plan is 0 bytes.
  const std::uint64_t most = available_bytes > kept ? available_bytes - kept : 0;
  return std::min(share, most);
}

StressOutcome execute(const Request& request, platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                      const std::atomic<bool>& cancel, std::size_t available_threads, const SampleObserver& observer,
                      const workload::MemoryStressProgress& progress) {
  StressOutcome outcome;
  outcome.request = request;
  outcome.threads = request.threads.value_or(available_threads);
  // Known even when the test ends before its memory is reserved.
  outcome.installed_bytes = snapshot.total_memory_bytes();
  const Test test = driver_test(request);

  // Stays null until a preparation succeeds, which is how the code after the job knows whether
  // there is a record to read.
  std::shared_ptr<workload::MemoryStress> stress;
  // Captures this function's locals by reference, so it may only be called while execute is
  // running.
  const JobPreparer prepare = [&](std::uint64_t available_memory) -> Result<PreparedJob> {
    outcome.installed_bytes = snapshot.total_memory_bytes();
    outcome.available_bytes_at_start = available_memory;
    outcome.planned_bytes = planned_bytes(request.percent, available_memory, outcome.installed_bytes);
    // The watch reads the memory through a snapshot of its own, on its own
    // thread.
    auto watched = platform::open_system_snapshot();
    if (!watched) return fail(watched.error());
    // Shared ownership lets the callback below be copied and keeps the snapshot alive as long as
    // any copy exists.
    std::shared_ptr<platform::SystemSnapshot> watch = std::move(*watched);
    workload::MemoryStressPlan plan;
    plan.threads = outcome.threads;
    plan.bytes = outcome.planned_bytes;
    plan.passes = request.passes;
    plan.total_memory_bytes = outcome.installed_bytes;
    plan.progress = progress;
    plan.available_memory = [watch]() -> std::optional<std::uint64_t> {
      // Refreshed before each read, so that the workload sees the memory available now and not at
      // the start.
      watch->refresh_memory();
      return watch->available_memory_bytes();
    };
    auto prepared = workload::MemoryStress::prepare(plan);
    if (!prepared) return fail(prepared.error());
    stress = std::make_shared<workload::MemoryStress>(std::move(*prepared));
    // Slices that could not be brought in were given back: fewer threads run.
    outcome.threads = stress->threads();
    PreparedJob job;
    job.minimum = stress->minimum();
    job.actual_mib = stress->bytes() / bytes_per_mib;
    // The job holds its own reference to the workload, beside the one execute keeps for reading
    // the results.
    job.run = [stress](WorkControl& control) { return stress->run(control); };
    return job;
  };
  outcome.test = execute_job(test, snapshot, components, cancel, available_threads, observer, prepare);
  // Set on every path: when nothing was prepared, the row shows the requested number of threads,
  // or all available ones if none was given.
  outcome.test.row.actual_threads = outcome.threads;
  if (stress) {
    outcome.prepared = true;
    outcome.slice_bytes = stress->slice_bytes();
    outcome.locked = stress->locked();
    outcome.lock_refusal = stress->lock_refusal();
    outcome.huge_pages_advised = stress->huge_pages_advised();
    outcome.record = stress->record();
    outcome.modules = modules_of(outcome.record.errors);
    ResultRow& row = outcome.test.row;
    // Every slice given back before the time was up: the test could not go on.
    if (outcome.record.unavailable && (row.status == Status::passed || row.status == Status::insufficient_work)) {
      // Any other status, such as cancelled, is left alone, so the reason the run already has is
      // not overwritten.
      row.status = Status::unavailable;
      row.detail = outcome.record.unavailable;
    }
  }
  return outcome;
}

Result<int> run_command(const Request& request, const Output& output, const Host& host, std::uint64_t started_at_unix_s,
                        const hardware::Hardware* hardware, platform::SystemSnapshot& snapshot,
                        platform::ComponentList* components, std::ostream& out, std::ostream& err) {
  const std::size_t available_threads = static_cast<std::size_t>(host.available_threads);
  // Checked before anything is opened, so a refused request does not reach the output files or the
  // journal.
  if (auto valid = validate(request, available_threads); !valid) return fail(valid.error());
  if (output.json && output.csv && same_output_path(*output.json, *output.csv)) {
    return fail("JSON and CSV must use distinct paths");
  }
  if (output.html && output.json && same_output_path(*output.html, *output.json)) {
    return fail("JSON and HTML must use distinct paths");
  }
  if (output.html && output.csv && same_output_path(*output.html, *output.csv)) {
    return fail("CSV and HTML must use distinct paths");
  }
  if (output.journal) {
    // Outputs that were not asked for are in the list too and are skipped by the presence test.
    for (const auto& other : {output.json, output.csv, output.html}) {
      if (other && same_output_path(*other, *output.journal)) return fail("The journal must use a path of its own");
    }
  }

  std::atomic<bool> cancel{false};
  if (auto installed = platform::install_interrupt_handler(cancel); !installed) return fail(installed.error());
  // Declared after the flag and so destroyed before it: on every later return the handler is
  // detached while the flag still exists.
  struct Detach {
    std::atomic<bool>& flag;
    ~Detach() { platform::detach_interrupt_handler(flag); }
  } detach{cancel};

  // Opened before the run, so a path that cannot be opened fails at once and not after a test that
  // may last a day. An output not asked for gives an empty reservation, which the saving code
  // skips.
  auto json_output = open_output(output.json);
  if (!json_output) return fail(json_output.error());
  auto csv_output = open_output(output.csv);
  if (!csv_output) return fail(csv_output.error());
  auto html_output = open_output(output.html);
  if (!html_output) return fail(html_output.error());
  // The journal is created last, once every other check passed: it has its name from the start.
  std::unique_ptr<JournalWriter> journal;
  if (output.journal) {
    auto created = JournalWriter::create(*output.journal, err);
    if (!created) return fail(created.error());
    journal = std::move(*created);
  }

  // The run as the report and the journal see it: one test of the memory kind.
  RunRecord record;
  record.command = RunCommand::memory_stress;
  record.planned = {driver_test(request)};
  if (hardware != nullptr) record.hardware = *hardware;
  record.report.tool_version = program_version;
  record.report.started_at_unix_s = started_at_unix_s;
  record.report.host = host;
  if (journal) {
    // The plan, hardware, host and start time must already be in the record, since it is what the
    // journal is given here.
    journal->run_started(record);
    journal->test_started(0, record.planned.front());
  }

  // The journal's progress lines are written on the sample thread, just before each sample.
  StressTracker tracker;
  // The observer refers to the tracker and this position, so both must outlive the call to
  // execute.
  StressPosition written;
  SampleObserver observer;
  // With neither events nor a journal, the observer stays empty.
  if (output.events || journal) {
    observer = [&err, &output, &journal, &tracker, &written](const Sample& sample, bool kept) {
      if (output.events) write_event(err, 0, Kind::memory, sample);
      if (!journal) return;
      journal_progress(*journal, tracker, written, true);
      journal->sample_taken(0, Kind::memory, sample, kept);
    };
  }
  StressOutcome outcome =
      execute(request, snapshot, components, cancel, available_threads, observer, tracker.progress());
  // Picks up passes that ended after the last sample; it has to come before the test's end is
  // written.
  if (journal) journal_progress(*journal, tracker, written, false);

  // Read once, so the exit status and the journal agree even if an interrupt arrives while the
  // files are being saved.
  const bool interrupted = cancel.load();
  constexpr int hangup_status = 129;
  // Status 129 is the usual 128 plus the number of SIGHUP, 1. The value is computed for every run
  // but used only for a cancelled or interrupted one.
  const StopCause cause =
      platform::interrupted_exit_status() == hangup_status ? StopCause::console_closed : StopCause::interrupt;
  if (outcome.test.row.status == Status::cancelled) outcome.test.facts.stopped_by = cause;
  if (journal) journal->test_ended(0, outcome.test);
  record.report.results.push_back(outcome.test.row);
  record.facts.push_back(outcome.test.facts);
  record.ended_at_unix_ms = unix_time_ms();
  int status = 0;
  // An interrupt outranks the test's result: a test that had already passed still returns the
  // interrupt's status.
  if (interrupted) {
    status = platform::interrupted_exit_status();
  } else if (outcome.test.row.status != Status::passed) {
    status = 1;
  }

  // Printed first; a failure to print still lets the files be saved, then ends the command.
  const json::Record document = to_json(outcome, host, started_at_unix_s);
  auto printed = print_json(out, document);
  std::optional<Message> failure;
  if (!printed) failure = printed.error();
  // Keeps only the first failure, including one from printing, and goes on to the next file. Text
  // that could not be written is never persisted.
  const auto save = [&failure](std::optional<OutputReservation>& reserved, const std::string& text) {
    if (!reserved) return;
    if (auto written = write_output(*reserved, text); !written) {
      if (!failure) failure = written.error();
      return;
    }
    if (auto saved = persist(std::move(*reserved)); !saved && !failure) failure = saved.error();
  };
  if (*json_output) save(*json_output, json::dump(document, json::Layout::indented));
  if (*csv_output) save(*csv_output, csv_text(record.report.results));
  if (*html_output) {
    // The memory test's section is added to the context before the page is built from it.
    PageContext context = page_context(record);
    context.sections.push_back(html_stress_section(outcome));
    save(*html_output, html_report(record, context));
  }
  // Comes after the saves so that it can record 2 when printing or saving failed, whatever the
  // test's own status. The stop cause is passed only for an interrupted run.
  if (journal) journal->run_ended(record, failure ? 2 : status, interrupted ? std::optional(cause) : std::nullopt);
  if (failure) return fail(*failure);
  return status;
}

}  // namespace zirtavo::memory_stress
