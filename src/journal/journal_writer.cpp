#include "journal/journal_writer.hpp"

#include "report/hardware_error_json.hpp"

#include "core/path_text.hpp"
#include "core/version.hpp"
#include "report/row_facts_json.hpp"
#include "platform/files.hpp"

namespace zirtavo {

namespace {

json::Record line_start(std::string_view type, std::uint64_t at_unix_ms) {
  json::Record line = json::Record::object();
  line["type"] = type;
  line["at_unix_ms"] = at_unix_ms;
  return line;
}

std::string finished(const json::Record& line) { return json::dump(line, json::Layout::compact) + "\n"; }

}  // namespace

std::string journal_first_line(const RunRecord& record, std::uint64_t at_unix_ms) {
  json::Record line = line_start("journal", at_unix_ms);
  line["format"] = journal_format;
  line["format_version"] = journal_format_version;
  line["tool_version"] = program_version;
  line["started_at_unix_s"] = record.report.started_at_unix_s;
  line["command"] = json_name(record.command);
  line["host"] = to_json(record.report.host);
  if (record.hardware) line["hardware"] = hardware::to_json(*record.hardware);
  json::Record planned = json::Record::array();
  for (const Test& test : record.planned) planned.push_back(to_json(test));
  line["planned"] = std::move(planned);
  return finished(line);
}

std::string journal_test_started_line(std::size_t index, const Test& test, std::uint64_t at_unix_ms) {
  json::Record line = line_start("test_started", at_unix_ms);
  line["test_index"] = static_cast<std::uint64_t>(index);
  line["test"] = to_json(test);
  return finished(line);
}

std::string journal_sample_line(std::size_t index, Kind kind, const Sample& sample, std::uint64_t at_unix_ms) {
  json::Record line = line_start("sample", at_unix_ms);
  line["test_index"] = static_cast<std::uint64_t>(index);
  line["kind"] = json_name(kind);
  line["sample"] = to_json(sample);
  return finished(line);
}

std::string journal_test_ended_line(std::size_t index, const TestOutcome& outcome, std::uint64_t at_unix_ms) {
  json::Record line = line_start("test_ended", at_unix_ms);
  line["test_index"] = static_cast<std::uint64_t>(index);
  json::Record row = to_json(outcome.row);
  row.erase("samples");
  line["row"] = std::move(row);
  line["facts"] = to_json(outcome.facts);
  return finished(line);
}

std::string journal_hardware_error_line(std::size_t index, const hardware::HardwareEvent& event,
                                        std::uint64_t at_unix_ms) {
  json::Record line = line_start("hardware_error", at_unix_ms);
  line["test_index"] = static_cast<std::uint64_t>(index);
  line["event"] = to_json(event);
  return finished(line);
}

std::string journal_last_line(int exit_status, std::optional<StopCause> stopped_by, std::uint64_t at_unix_ms) {
  json::Record line = line_start("run_ended", at_unix_ms);
  line["exit_status"] = exit_status;
  line["stopped_by"] = stopped_by ? json::Record(json_name(*stopped_by)) : json::Record(nullptr);
  return finished(line);
}

Result<std::unique_ptr<JournalWriter>> JournalWriter::create(const std::filesystem::path& path, std::ostream& err,
                                                             JournalClocks clocks) {
  if (path.empty()) return fail("An output path cannot be empty");
  if (platform::path_taken(path)) return fail("Output already exists: " + utf8_text(path));
  auto file = platform::AppendFile::create_new(path);
  if (!file) {
    std::string quoted = "\"";
    for (char c : utf8_text(path)) {
      if (c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return fail(file.error() + " at path " + quoted + "\"");
  }
  return std::unique_ptr<JournalWriter>(new JournalWriter(std::move(*file), path, err, std::move(clocks)));
}

JournalWriter::JournalWriter(platform::AppendFile file, std::filesystem::path path, std::ostream& err,
                             JournalClocks clocks)
    : file_(std::move(file)), path_(std::move(path)), err_(err), clocks_(std::move(clocks)) {}

std::uint64_t JournalWriter::now_ms() const { return clocks_.unix_ms ? clocks_.unix_ms() : unix_time_ms(); }

void JournalWriter::run_started(const RunRecord& record) { commit(journal_first_line(record, now_ms()), true); }

void JournalWriter::test_started(std::size_t index, const Test& test) {
  commit(journal_test_started_line(index, test, now_ms()), true);
}

void JournalWriter::sample_taken(std::size_t index, Kind kind, const Sample& sample) {
  if (stopped_) return;
  const auto now = clocks_.steady ? clocks_.steady() : std::chrono::steady_clock::now();
  commit(journal_sample_line(index, kind, sample, now_ms()), !last_flush_ || now - *last_flush_ >= journal_flush_interval);
}

void JournalWriter::test_ended(std::size_t index, const TestOutcome& outcome) {
  commit(journal_test_ended_line(index, outcome, now_ms()), true);
}

// Forced to the disk at once: an error the hardware reports may be the last thing before the
// machine stops.
void JournalWriter::hardware_error(std::size_t index, const hardware::HardwareEvent& event) {
  commit(journal_hardware_error_line(index, event, now_ms()), true);
}

void JournalWriter::run_ended(const RunRecord&, int exit_status, std::optional<StopCause> stopped_by) {
  commit(journal_last_line(exit_status, stopped_by, now_ms()), true);
}

void JournalWriter::commit(const std::string& line, bool flush_now) {
  if (stopped_) return;
  if (auto written = file_.append(line); !written) return stop(written.error());
  // A sample left unflushed goes to the device with the next line that is flushed.
  if (!flush_now) return;
  if (auto flushed = file_.flush_data(); !flushed) return stop(flushed.error());
  last_flush_ = clocks_.steady ? clocks_.steady() : std::chrono::steady_clock::now();
}

void JournalWriter::stop(const std::string& error) {
  stopped_ = true;
  err_ << program_name << ": " << json::one_line("The journal " + utf8_text(path_) + " stops here: " + error +
                                                 "; the run goes on")
       << '\n';
  err_.flush();
  err_.clear();
}

}  // namespace zirtavo
