#include "app/cores_command.hpp"

#include <atomic>
#include <optional>
#include <string>

#include "cores/core_cycle.hpp"
#include "cores/cores_json.hpp"
#include "core/json_text.hpp"
#include "platform/cpu_topology.hpp"
#include "platform/interrupt.hpp"
#include "report/output_file.hpp"
#include "report/report.hpp"

namespace zirtavo {

namespace {

int failure(std::ostream& err, const Message& message) {
  err << program_name << ": " << json::one_line(message) << '\n';
  err.flush();
  return 2;
}

// The event lines of --events: one per sample, numbered by the slot part that took it.
class EventLines final : public cores::CycleListener {
 public:
  explicit EventLines(std::ostream& err) : err_(err) {}
  void slot_started(std::size_t, const cores::Slot&) override {}
  void slot_ended(const cores::SlotResult&) override {}
  void sample_taken(std::size_t part, Kind kind, const Sample& sample) override {
    write_event(err_, part, kind, sample);
  }

 private:
  std::ostream& err_;
};

}  // namespace

int cores_command(const command::Cores& command, platform::SystemSnapshot& snapshot,
                  platform::ComponentList* components, std::uint64_t started_at_unix_s, std::ostream& out,
                  std::ostream& err) {
  const Output& output = command.output;
  if (output.html && output.json && same_output_path(*output.html, *output.json)) {
    return failure(err, "JSON and HTML must use distinct paths");
  }
  auto topology = platform::read_cpu_topology();
  if (!topology) return failure(err, "Cannot read the processor topology: " + topology.error());

  cores::CycleRequest request = command.request;
  if (command.cores) {
    auto listed = cores::parse_core_list(*command.cores, topology->cores.size());
    if (!listed) return failure(err, listed.error());
    request.cores = std::move(*listed);
  }
  if (request.max_temp_c && !(*request.max_temp_c > 0.0f && *request.max_temp_c < 150.0f)) {
    return failure(err, "--max-temp must be above 0 and below 150");
  }

  std::atomic<bool> cancel{false};
  if (auto installed = platform::install_interrupt_handler(cancel); !installed) return failure(err, installed.error());
  struct Detach {
    std::atomic<bool>& flag;
    ~Detach() { platform::detach_interrupt_handler(flag); }
  } detach{cancel};
  auto json_output = open_output(output.json);
  if (!json_output) return failure(err, json_output.error());

  EventLines events(err);
  const cores::CycleResult result =
      cores::run_cycle(request, *topology, snapshot, components, cancel, output.events ? &events : nullptr);
  const int status = cores::exit_status(result, platform::interrupted_exit_status());

  const json::Record document =
      cores::to_json(cores::CoresDocument{request, *topology, result, started_at_unix_s, status});
  std::optional<Message> problem;
  if (auto printed = print_json(out, document); !printed) problem = printed.error();
  const auto save = [&problem](std::optional<OutputReservation>& reservation, const std::string& text) {
    if (!reservation) return;
    if (auto written = write_output(*reservation, text); !written) {
      if (!problem) problem = written.error();
      return;
    }
    if (auto saved = persist(std::move(*reservation)); !saved && !problem) problem = saved.error();
  };
  save(*json_output, json::dump(document, json::Layout::indented));
  if (problem) return failure(err, *problem);
  return status;
}

}  // namespace zirtavo
