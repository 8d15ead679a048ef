/*
 * Carries one core cycle from a parsed command to an exit status. The topology, the core list, the
 * temperature limit and the output paths are checked first, so that bad input ends the command
 * before a core is loaded. While the cycle runs, `run_cycle` calls back into `CycleOutputs`, which
 * passes what it hears to the event lines and the journal. The result then feeds one JSON
 * document, used for both `out` and the JSON file, and the HTML page. An error before the cycle
 * returns at once; an output error after it is held until the remaining outputs have been tried.
 */
#include "app/cores_command.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cores/core_cycle.hpp"
#include "cores/cores_html.hpp"
#include "cores/cores_json.hpp"
#include "report/html/html_report.hpp"
#include "core/json_text.hpp"
#include "platform/cpu_topology.hpp"
#include "platform/interrupt.hpp"
#include "report/output_file.hpp"
#include "report/report.hpp"
#include "journal/journal_writer.hpp"

namespace zirtavo {

namespace {

int failure(std::ostream& err, const Message& message) {
  err << program_name << ": " << json::one_line(message) << '\n';
  err.flush();
  return 2;
}

// What the command tells as the cycle goes: the event lines of --events, one per sample
// numbered by the test that took it, and the journal of --journal.
class CycleOutputs final : public cores::CycleListener {
 public:
  // `journal` may be null, which silences the journal half of each callback. Neither it nor `err`
  // is owned, so both must outlive the listener.
  CycleOutputs(std::ostream& err, bool events, JournalWriter* journal)
      : err_(err), events_(events), journal_(journal) {}
  // `processors_of` must be set before this runs with a journal: calling an empty std::function
  // throws std::bad_function_call.
  void slot_started(std::size_t round, const cores::Slot& slot, const std::vector<Test>& tests) override {
    if (journal_ != nullptr)
      journal_->core_started(round, CoreUnderLoad{slot.core, processors_of(slot)}, slot.pinned, tests);
  }
  void slot_ended(const cores::SlotResult& result) override {
    if (journal_ != nullptr) journal_->core_ended(result.round, result.core, cores::json_name(result.verdict));
  }
  void part_started(std::size_t part, const Test& test) override {
    if (journal_ != nullptr) journal_->test_started(part, test);
  }
  // Event lines show a sample whether it was kept or not; only the journal is told which.
  void sample_taken(std::size_t part, Kind kind, const Sample& sample, bool kept) override {
    if (events_) write_event(err_, part, kind, sample);
    if (journal_ != nullptr) journal_->sample_taken(part, kind, sample, kept);
  }
  void part_ended(std::size_t part, const TestOutcome& outcome) override {
    if (journal_ != nullptr) journal_->test_ended(part, outcome);
  }
  // The core's logical processors, which the slot alone does not carry.
  std::function<std::vector<std::uint32_t>(const cores::Slot&)> processors_of;

 private:
  std::ostream& err_;
  bool events_;
  JournalWriter* journal_;
};

}  // namespace

int cores_command(const command::Cores& command, platform::SystemSnapshot& snapshot,
                  platform::ComponentList* components, const Host& host, std::uint64_t started_at_unix_s,
                  std::ostream& out, std::ostream& err) {
  const Output& output = command.output;
  if (output.html && output.json && same_output_path(*output.html, *output.json)) {
    return failure(err, "JSON and HTML must use distinct paths");
  }
  if (output.journal && output.html && same_output_path(*output.journal, *output.html)) {
    return failure(err, "The journal must use a path of its own");
  }
  auto topology = platform::read_cpu_topology();
  if (!topology) return failure(err, "Cannot read the processor topology: " + topology.error());

  // A copy, because the command is const and a core list given as text replaces `cores` here. That
  // text needs the topology first, as it is parsed against the number of cores.
  cores::CycleRequest request = command.request;
  if (command.cores) {
    auto listed = cores::parse_core_list(*command.cores, topology->cores.size());
    if (!listed) return failure(err, listed.error());
    request.cores = std::move(*listed);
  }
  // Both bounds are excluded: 0 and 150 are refused, 149.5 passes. The negated form also refuses
  // NaN, for which both comparisons are false.
  if (request.max_temp_c && !(*request.max_temp_c > 0.0f && *request.max_temp_c < 150.0f)) {
    return failure(err, "--max-temp must be above 0 and below 150");
  }

  // Shared by the interrupt handler and the running cycle. It is declared before `detach`, so it
  // is destroyed after it.
  std::atomic<bool> cancel{false};
  if (auto installed = platform::install_interrupt_handler(cancel); !installed) return failure(err, installed.error());
  // Detaches the handler on every return below, so that it is not left attached to a local flag
  // that no longer exists.
  struct Detach {
    std::atomic<bool>& flag;
    ~Detach() { platform::detach_interrupt_handler(flag); }
  } detach{cancel};
  if (output.journal && output.json && same_output_path(*output.journal, *output.json)) {
    return failure(err, "The journal must use a path of its own");
  }
  // Two layers: the outer result tells whether opening failed, the inner optional is empty when
  // there is no file to save.
  auto json_output = open_output(output.json);
  if (!json_output) return failure(err, json_output.error());
  auto html_output = open_output(output.html);
  if (!html_output) return failure(err, html_output.error());
  // The journal is created last, once every other check passed: it has its name from the start.
  std::unique_ptr<JournalWriter> journal;
  RunRecord record;
  record.command = RunCommand::cores;
  record.report.tool_version = program_version;
  record.report.started_at_unix_s = started_at_unix_s;
  record.report.host = host;
  if (output.journal) {
    auto created = JournalWriter::create(*output.journal, err);
    if (!created) return failure(err, created.error());
    journal = std::move(*created);
    journal->run_started(record);
  }

  CycleOutputs outputs(err, output.events, journal.get());
  // Borrows the topology, which outlives `outputs`. `at` throws on a core index outside it.
  outputs.processors_of = [&topology](const cores::Slot& slot) { return topology->cores.at(slot.core).processors; };
  const cores::CycleResult result = cores::run_cycle(request, *topology, snapshot, components, cancel, &outputs);
  // Fixed before the outputs are written, so the journal and the JSON document carry the cycle's
  // own status. If a cycle ends with 0 and its HTML file then cannot be written, they say 0 while
  // the command returns 2.
  const int status = cores::exit_status(result, platform::interrupted_exit_status());
  if (journal) {
    journal->run_ended(record, status, result.cancelled ? std::optional(StopCause::interrupt) : std::nullopt);
  }

  const json::Record document =
      cores::to_json(cores::CoresDocument{request, *topology, result, started_at_unix_s, status});
  std::optional<Message> problem;
  if (auto printed = print_json(out, document); !printed) problem = printed.error();
  // Writes, then persists; a failed write returns before `persist`, which consumes the
  // reservation. Only the first problem is kept, so a later one does not hide it.
  const auto save = [&problem](std::optional<OutputReservation>& reservation, const std::string& text) {
    if (!reservation) return;
    if (auto written = write_output(*reservation, text); !written) {
      if (!problem) problem = written.error();
      return;
    }
    if (auto saved = persist(std::move(*reservation)); !saved && !problem) problem = saved.error();
  };
  save(*json_output, json::dump(document, json::Layout::indented));
  // Tested here although `save` tests it too, because the page would otherwise be built before the
  // call.
  if (*html_output) {
    save(*html_output, cores::cores_page(request, *topology, result, record));
  }
  if (problem) return failure(err, *problem);
  return status;
}

}  // namespace zirtavo
