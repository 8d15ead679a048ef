/*
 * Runs the self-test between two stages of output handling: files are opened before it starts, so
 * that an unusable path fails early, and written once it has finished. The single result gives the
 * JSON document, the HTML page and the exit status. An interrupt skips the whole second stage.
 */
#include "app/selftest_command.hpp"

#include <atomic>
#include <optional>
#include <string>

#include "core/json_text.hpp"
#include "report/html/html_selftest.hpp"
#include "report/output_file.hpp"
#include "selftest/selftest.hpp"
#include "platform/interrupt.hpp"

namespace zirtavo {

namespace {

int failure(std::ostream& err, const Message& message) {
  err << program_name << ": " << json::one_line(message) << '\n';
  err.flush();
  return 2;
}

}  // namespace

int selftest_command(const command::SelfTest& command, platform::SystemSnapshot& snapshot, const Host& host,
                     std::ostream& out, std::ostream& err) {
  const Output& output = command.output;
  if (output.html && output.json && same_output_path(*output.html, *output.json)) {
    return failure(err, "JSON and HTML must use distinct paths");
  }
  // Must be declared before `detach`, whose destructor still uses it when the function returns.
  std::atomic<bool> cancel{false};
  if (auto installed = platform::install_interrupt_handler(cancel); !installed) return failure(err, installed.error());
  // Covers the early returns too, such as a file that cannot be opened after the handler was
  // installed.
  struct Detach {
    std::atomic<bool>& flag;
    ~Detach() { platform::detach_interrupt_handler(flag); }
  } detach{cancel};
  auto json_output = open_output(output.json);
  if (!json_output) return failure(err, json_output.error());
  auto html_output = open_output(output.html);
  if (!html_output) return failure(err, html_output.error());

  SelfTestOptions options;
  options.directory = command.directory;
  options.available_threads = static_cast<std::size_t>(host.available_threads);
  options.machine = host.machine;
  options.processor = host.processor;
  const SelfTestResult result = run_selftest(options, snapshot, cancel);
  // Checked before anything is printed or saved, so an interrupted self-test leaves no document on
  // `out`, even if the run had just completed.
  if (cancel.load()) return platform::interrupted_exit_status();

  const json::Record document = to_json(result);
  std::optional<Message> problem;
  if (auto printed = print_json(out, document); !printed) problem = printed.error();
  // An empty reservation is skipped. A failed write is not persisted, and the first problem,
  // including one from printing, is the one reported at the end.
  const auto save = [&problem](std::optional<OutputReservation>& reservation, const std::string& text) {
    if (!reservation) return;
    if (auto written = write_output(*reservation, text); !written) {
      if (!problem) problem = written.error();
      return;
    }
    if (auto saved = persist(std::move(*reservation)); !saved && !problem) problem = saved.error();
  };
  save(*json_output, json::dump(document, json::Layout::indented));
  save(*html_output, html_selftest(result));
  // An output problem outranks the verdict: a self-test that passed still returns 2 when its JSON
  // could not be saved.
  if (problem) return failure(err, *problem);
  return exit_status(result);
}

}  // namespace zirtavo
