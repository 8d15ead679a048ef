#include "journal/journal_reader.hpp"

#include <algorithm>
#include <chrono>

#include "core/path_text.hpp"
#include "report/hardware_reader.hpp"
#include "journal/journal_writer.hpp"
#include "report/report_reader.hpp"
#include "report/hardware_error_json.hpp"
#include "report/row_facts_json.hpp"
#include "platform/read_only_file.hpp"

namespace zirtavo {

namespace {

// A saved report is read whole; a journal is streamed in pieces of this size.
constexpr std::size_t report_size_limit = std::size_t{256} << 20;
constexpr std::size_t read_piece = std::size_t{1} << 20;

// A message from parsing one line alone names the file's line: " at line 1 column C" becomes
// " at line N column C"; a message without a position gets " at line N".
std::string on_line(const std::string& message, std::uint64_t line) {
  const std::string alone = " at line 1 column ";
  if (const auto at = message.rfind(alone); at != std::string::npos) {
    return message.substr(0, at) + " at line " + std::to_string(line) + " column " + message.substr(at + alone.size());
  }
  return message + " at line " + std::to_string(line);
}

Result<std::size_t> read_index(const JsonFields& fields) {
  auto index = read_u64_field(fields, "test_index");
  if (!index) return fail(index.error());
  return static_cast<std::size_t>(*index);
}

}  // namespace

JournalReader::JournalReader(JournalLimits limits) : limits_(limits) {}

bool looks_like_journal(std::string_view first_line) { return first_line.starts_with("{\"type\":\"journal\""); }

Result<void> JournalReader::add(std::string_view bytes) {
  if (failed_) return fail("The journal was already refused");
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (partial_.size() + piece.size() > limits_.line_bytes) {
      failed_ = true;
      return fail("A line longer than " + std::to_string(limits_.line_bytes) + " bytes at line " +
                  std::to_string(line_number_ + 1));
    }
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return {};
    }
    ++line_number_;
    Result<void> read;
    if (partial_.empty()) {
      read = read_line(piece);
    } else {
      partial_.append(piece);
      read = read_line(partial_);
      partial_.clear();
    }
    if (!read) {
      failed_ = true;
      return read;
    }
    bytes.remove_prefix(end + 1);
  }
  return {};
}

Result<void> JournalReader::read_line(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(on_line(parsed.error(), line_number_));
  const json::Node& line = *parsed;
  if (line.type != json::Node::Type::object) {
    return fail(on_line("invalid type: " + json::describe(line) + ", expected a journal line", line_number_));
  }
  const json::Node* type_node = nullptr;
  const auto keys = json::keys(line);
  for (std::size_t member = 0; member < keys.size() && type_node == nullptr; ++member) {
    if (keys[member].text() == "type") type_node = &line.items()[member];
  }
  if (type_node == nullptr || type_node->type != json::Node::Type::string) {
    return fail(on_line("A journal line needs its type", line_number_));
  }
  const std::string_view type = type_node->text();
  if (!has_header_) {
    if (type != "journal") return fail(on_line("The first line of a journal must be its header", line_number_));
    auto header = read_header(line);
    if (!header) return fail(on_line(header.error(), line_number_));
    return {};
  }
  if (ended_) return fail(on_line("A line after the run's last line", line_number_));

  Result<void> outcome;
  std::uint64_t at = 0;
  const auto read_at = [&at](const JsonFields& fields) -> Result<void> {
    auto value = read_u64_field(fields, "at_unix_ms");
    if (!value) return fail(value.error());
    at = *value;
    return {};
  };
  if (type == "test_started") {
    auto fields = JsonFields::open(line, "TestStarted", {"type", "at_unix_ms", "test_index", "test"});
    if (!fields) return fail(on_line(fields.error(), line_number_));
    auto index = read_index(*fields);
    auto timed = read_at(*fields);
    auto test_node = fields->required("test");
    if (!index || !timed || !test_node) {
      return fail(on_line(!index ? index.error() : !timed ? timed.error() : test_node.error(), line_number_));
    }
    auto test = read_test(**test_node);
    if (!test) return fail(on_line(test.error(), line_number_));
    if (running_) return fail(on_line("Test " + std::to_string(*index) + " starts while test " +
                                      std::to_string(*running_) + " runs", line_number_));
    if (*index != record_.report.results.size() || *index >= record_.planned.size()) {
      return fail(on_line("Test " + std::to_string(*index) + " starts out of order", line_number_));
    }
    if (!(*test == record_.planned[*index])) {
      return fail(on_line("Test " + std::to_string(*index) + " is not the planned one", line_number_));
    }
    running_ = *index;
    running_samples_.clear();
    running_max_temperature_.reset();
    running_errors_.clear();
    next_keep_ms_ = 0;
  } else if (type == "sample") {
    auto fields = JsonFields::open(line, "SampleLine", {"type", "at_unix_ms", "test_index", "kind", "sample"});
    if (!fields) return fail(on_line(fields.error(), line_number_));
    auto index = read_index(*fields);
    auto timed = read_at(*fields);
    auto kind = read_kind_field(*fields, "kind");
    auto sample_node = fields->required("sample");
    if (!index || !timed || !kind || !sample_node) {
      return fail(on_line(!index   ? index.error()
                          : !timed ? timed.error()
                          : !kind  ? kind.error()
                                   : sample_node.error(),
                          line_number_));
    }
    if (!running_ || *running_ != *index) {
      return fail(on_line("A sample of test " + std::to_string(*index) + ", which is not running", line_number_));
    }
    if (*kind != record_.planned[*index].kind) {
      return fail(on_line("A sample of another kind than test " + std::to_string(*index), line_number_));
    }
    auto sample = read_sample(**sample_node);
    if (!sample) return fail(on_line(sample.error(), line_number_));
    if (sample->cpu_temperature_c && (!running_max_temperature_ || *sample->cpu_temperature_c > *running_max_temperature_)) {
      running_max_temperature_ = sample->cpu_temperature_c;
    }
    // The rule of the run's own report: a sample is kept once a stride has passed since the last kept one.
    if (sample->elapsed_ms >= next_keep_ms_) {
      if (kept_ >= limits_.kept_samples) {
        return fail(on_line("More than " + std::to_string(limits_.kept_samples) + " samples to keep", line_number_));
      }
      const auto stride = std::chrono::duration_cast<std::chrono::milliseconds>(
          report_stride(record_.planned[*index].seconds));
      next_keep_ms_ = sample->elapsed_ms + static_cast<std::uint64_t>(stride.count());
      ++kept_;
      running_samples_.push_back(std::move(*sample));
    }
  } else if (type == "hardware_error") {
    auto fields = JsonFields::open(line, "HardwareErrorLine", {"type", "at_unix_ms", "test_index", "event"});
    if (!fields) return fail(on_line(fields.error(), line_number_));
    auto index = read_index(*fields);
    auto timed = read_at(*fields);
    auto event_node = fields->required("event");
    if (!index || !timed || !event_node) {
      return fail(on_line(!index ? index.error() : !timed ? timed.error() : event_node.error(), line_number_));
    }
    if (!running_ || *running_ != *index) {
      return fail(on_line("A hardware error of test " + std::to_string(*index) + ", which is not running",
                          line_number_));
    }
    auto event = read_hardware_event(**event_node);
    if (!event) return fail(on_line(event.error(), line_number_));
    if (running_errors_.size() >= limits_.kept_samples) {
      return fail(on_line("More than " + std::to_string(limits_.kept_samples) + " hardware errors", line_number_));
    }
    running_errors_.push_back(std::move(*event));
  } else if (type == "test_ended") {
    auto fields = JsonFields::open(line, "TestEnded", {"type", "at_unix_ms", "test_index", "row", "facts"});
    if (!fields) return fail(on_line(fields.error(), line_number_));
    auto index = read_index(*fields);
    auto timed = read_at(*fields);
    auto row_node = fields->required("row");
    auto facts_node = fields->required("facts");
    if (!index || !timed || !row_node || !facts_node) {
      return fail(on_line(!index   ? index.error()
                          : !timed ? timed.error()
                          : !row_node ? row_node.error()
                                      : facts_node.error(),
                          line_number_));
    }
    if (!running_ || *running_ != *index) {
      return fail(on_line("Test " + std::to_string(*index) + " ends without having started", line_number_));
    }
    auto row = read_row(**row_node, false);
    if (!row) return fail(on_line(row.error(), line_number_));
    if (!(row->configuration == record_.planned[*index])) {
      return fail(on_line("The row of test " + std::to_string(*index) + " is not the planned test", line_number_));
    }
    auto facts = read_row_facts(**facts_node);
    if (!facts) return fail(on_line(facts.error(), line_number_));
    row->samples = std::move(running_samples_);
    running_samples_ = {};
    record_.report.results.push_back(std::move(*row));
    record_.facts.push_back(std::move(*facts));
    running_.reset();
  } else if (type == "run_ended") {
    auto fields = JsonFields::open(line, "RunEnded", {"type", "at_unix_ms", "exit_status", "stopped_by"});
    if (!fields) return fail(on_line(fields.error(), line_number_));
    auto timed = read_at(*fields);
    if (!timed) return fail(on_line(timed.error(), line_number_));
    auto status = read_u64_field(*fields, "exit_status");
    if (!status) return fail(on_line(status.error(), line_number_));
    auto stopped = fields->required("stopped_by");
    if (!stopped) return fail(on_line(stopped.error(), line_number_));
    if ((*stopped)->type != json::Node::Type::null &&
        ((*stopped)->type != json::Node::Type::string || !stop_cause_from_json_name((*stopped)->text()))) {
      return fail(on_line("Unknown stop cause", line_number_));
    }
    if (running_) return fail(on_line("The run ends while test " + std::to_string(*running_) + " runs", line_number_));
    ended_ = true;
    record_.ended_at_unix_ms = at;
  } else if (type == "journal") {
    return fail(on_line("A second journal header", line_number_));
  } else {
    return fail(on_line("Unknown line type `" + json::one_line(type) + "`", line_number_));
  }
  last_at_ms_ = at;
  return outcome;
}

Result<void> JournalReader::read_header(const json::Node& line) {
  auto fields = JsonFields::open(line, "JournalHeader",
                                 {"type", "at_unix_ms", "format", "format_version", "tool_version", "started_at_unix_s",
                                  "command", "host", "hardware", "planned"});
  if (!fields) return fail(fields.error());
  auto format = read_string_field(*fields, "format");
  if (!format) return fail(format.error());
  if (*format != journal_format) return fail("Not a journal of this program");
  auto version = read_u64_field(*fields, "format_version");
  if (!version) return fail(version.error());
  if (*version < oldest_journal_format_version || *version > journal_format_version) {
    return fail("Journal format version " + std::to_string(*version) + " is not supported");
  }
  auto at = read_u64_field(*fields, "at_unix_ms");
  if (!at) return fail(at.error());
  auto tool = read_string_field(*fields, "tool_version");
  if (!tool) return fail(tool.error());
  auto started = read_u64_field(*fields, "started_at_unix_s");
  if (!started) return fail(started.error());
  auto command = read_string_field(*fields, "command");
  if (!command) return fail(command.error());
  bool known = false;
  for (RunCommand candidate : {RunCommand::run, RunCommand::suite, RunCommand::check, RunCommand::dashboard_run,
                               RunCommand::dashboard_check}) {
    if (json_name(candidate) == *command) {
      record_.command = candidate;
      known = true;
    }
  }
  if (!known) return fail("Unknown command `" + json::one_line(*command) + "`");
  auto host_node = fields->required("host");
  if (!host_node) return fail(host_node.error());
  auto host = read_host(**host_node);
  if (!host) return fail(host.error());
  if (const json::Node* hardware_node = fields->find("hardware")) {
    if (*version < 2) return fail(json::at("unknown field `hardware`", hardware_node->end));
    auto hardware = read_hardware(*hardware_node);
    if (!hardware) return fail(hardware.error());
    record_.hardware = std::move(*hardware);
  }
  auto planned = fields->required("planned");
  if (!planned) return fail(planned.error());
  if ((*planned)->type != json::Node::Type::array) return fail("The planned tests must be a list");
  for (const json::Node& item : (*planned)->items()) {
    auto test = read_test(item);
    if (!test) return fail(test.error());
    record_.planned.push_back(std::move(*test));
  }
  record_.report.tool_version = std::move(*tool);
  record_.report.started_at_unix_s = *started;
  record_.report.host = std::move(*host);
  last_at_ms_ = *at;
  has_header_ = true;
  return {};
}

Result<RunRecord> JournalReader::finish() {
  if (failed_) return fail("The journal was already refused");
  // What follows the last line feed is a line cut by the end of the writing: it is left out.
  partial_.clear();
  if (!has_header_) return fail("The journal holds no complete line");
  if (!ended_) {
    AbruptEnd abrupt;
    abrupt.last_line_unix_ms = last_at_ms_;
    if (running_) {
      abrupt.test_index = *running_;
      const Test& test = record_.planned[*running_];
      ResultRow row;
      row.configuration = test;
      row.status = Status::cancelled;
      row.work_unit = work_unit(test.kind);
      if (!running_samples_.empty()) {
        row.elapsed_ms = running_samples_.back().elapsed_ms;
        row.verified_work = running_samples_.back().verified_work;
        if (row.elapsed_ms > 0) {
          row.work_per_second = static_cast<double>(row.verified_work) * 1000.0 / static_cast<double>(row.elapsed_ms);
        }
      }
      if (uses_threads(test.kind)) row.actual_threads = test.threads.value_or(record_.report.host.available_threads);
      row.samples = std::move(running_samples_);
      RowFacts facts;
      facts.max_cpu_temperature_c = running_max_temperature_;
      // What the hardware reported before the machine stopped, as the journal kept it.
      facts.hardware_errors = std::move(running_errors_);
      running_errors_ = {};
      record_.report.results.push_back(std::move(row));
      record_.facts.push_back(std::move(facts));
      running_.reset();
    }
    record_.abrupt = abrupt;
  }
  RunRecord record = std::move(record_);
  record_ = RunRecord{};
  failed_ = true;
  return record;
}

Result<RunRecord> read_journal_text(std::string_view text, JournalLimits limits) {
  JournalReader reader(limits);
  if (auto added = reader.add(text); !added) return fail(added.error());
  return reader.finish();
}

Result<RunRecord> read_report_text(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail(root.error());
  auto report = read_report(*root);
  if (!report) return fail(report.error());
  RunRecord record;
  record.report = std::move(*report);
  for (const ResultRow& row : record.report.results) {
    record.planned.push_back(row.configuration);
    record.facts.emplace_back();
  }
  return record;
}

Result<RunRecord> read_run_file(const std::filesystem::path& path, JournalLimits limits) {
  const std::string typed = utf8_text(path);
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return fail(typed + ": " + file.error());
  auto facts = file->facts();
  if (!facts) return fail(typed + ": " + facts.error());
  if (!facts->regular) return fail(typed + ": not a regular file");
  auto first = file->read_at_most(read_piece);
  if (!first) return fail(typed + ": " + first.error());
  const std::string_view first_line = std::string_view(*first).substr(0, first->find('\n'));
  if (looks_like_journal(first_line)) {
    JournalReader reader(limits);
    std::string piece = std::move(*first);
    while (!piece.empty()) {
      if (auto added = reader.add(piece); !added) return fail(typed + ": " + added.error());
      auto next = file->read_at_most(read_piece);
      if (!next) return fail(typed + ": " + next.error());
      piece = std::move(*next);
    }
    auto record = reader.finish();
    if (!record) return fail(typed + ": " + record.error());
    return record;
  }
  std::string text = std::move(*first);
  while (true) {
    auto more = file->read_at_most(std::min(read_piece, report_size_limit + 1 - std::min(text.size(), report_size_limit)));
    if (!more) return fail(typed + ": " + more.error());
    if (more->empty()) break;
    text += *more;
    if (text.size() > report_size_limit) return fail(typed + ": a JSON report cannot exceed 256 MiB");
  }
  auto record = read_report_text(text);
  if (!record) return fail(typed + ": neither a journal nor a JSON report: " + record.error());
  return record;
}

}  // namespace zirtavo
