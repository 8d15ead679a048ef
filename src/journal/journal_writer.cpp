/*
 * Turns the events of a run into journal lines and puts each on the disk before the run goes on.
 * The free functions build a line's text from their arguments alone, without a clock or a file,
 * while JournalWriter's methods supply the time and pass the text to write_line. run_started must
 * come first, since its line is the header that the reader needs before it can take another. After
 * that the lines go through commit, in the order of the calls. The methods share stopped_: once a
 * write fails it stays true, and later events are dropped while the run continues.
 */
#include "journal/journal_writer.hpp"

#include "report/hardware_error_json.hpp"

#include "core/path_text.hpp"
#include "core/version.hpp"
#include "report/row_facts_json.hpp"
#include "platform/files.hpp"

namespace zirtavo {

namespace {

// The line builders below all begin here, so that no line can lack its type or its time.
json::Record line_start(std::string_view type, std::uint64_t at_unix_ms) {
  json::Record line = json::Record::object();
  line["type"] = type;
  line["at_unix_ms"] = at_unix_ms;
  return line;
}

// The line feed marks the line as complete: the reader ignores a last line without one. It goes
// out in the same string as the JSON, never as a write of its own.
std::string finished(const json::Record& line) { return json::dump(line, json::Layout::compact) + "\n"; }

// The machine and boot that run the run, so that a reader can tell a restart of the machine
// from the program stopping alone.
json::Record boot_json(const std::optional<BootStamp>& boot) {
  // An unknown boot is written as an explicit null, so the header has its "boot" key either way.
  if (!boot) return json::Record(nullptr);
  json::Record out = json::Record::object();
  out["machine"] = boot->machine;
  out["boot"] = boot->boot;
  return out;
}

}  // namespace

std::string journal_first_line(const RunRecord& record, std::uint64_t at_unix_ms) {
  json::Record line = line_start("journal", at_unix_ms);
  line["format"] = journal_format;
  line["format_version"] = journal_format_version;
  line["tool_version"] = program_version;
  line["started_at_unix_s"] = record.report.started_at_unix_s;
  line["command"] = json_name(record.command);
  line["host"] = to_json(record.report.host);
  // Unlike "boot", the key is left out altogether when the run has no hardware identity.
  if (record.hardware) line["hardware"] = hardware::to_json(*record.hardware);
  line["boot"] = boot_json(record.boot);
  // Made an array before the loop, so that a run with no planned tests still writes an empty list.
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

// `kept` is the caller's decision, recorded here so that a reader need not work out the keeping
// rule again, as it must for journals before version 3.
std::string journal_sample_line(std::size_t index, Kind kind, const Sample& sample, bool kept,
                                std::uint64_t at_unix_ms) {
  json::Record line = line_start("sample", at_unix_ms);
  line["test_index"] = static_cast<std::uint64_t>(index);
  line["kind"] = json_name(kind);
  line["kept"] = kept;
  line["sample"] = to_json(sample);
  return finished(line);
}

std::string journal_test_ended_line(std::size_t index, const TestOutcome& outcome, std::uint64_t at_unix_ms) {
  json::Record line = line_start("test_ended", at_unix_ms);
  line["test_index"] = static_cast<std::uint64_t>(index);
  json::Record row = to_json(outcome.row);
  // The samples already have lines of their own, so the row would only repeat them. The erase
  // works on the JSON copy and leaves the caller's outcome as it was.
  row.erase("samples");
  line["row"] = std::move(row);
  line["facts"] = to_json(outcome.facts);
  return finished(line);
}

namespace {

json::Record processor_list(const std::vector<std::uint32_t>& processors) {
  json::Record list = json::Record::array();
  for (const std::uint32_t processor : processors) list.push_back(processor);
  return list;
}

}  // namespace

std::string journal_core_started_line(std::size_t round, const CoreUnderLoad& core,
                                      const std::vector<std::uint32_t>& pinned, const std::vector<Test>& tests,
                                      std::uint64_t at_unix_ms) {
  json::Record line = line_start("core_started", at_unix_ms);
  line["round"] = static_cast<std::uint64_t>(round);
  line["core"] = static_cast<std::uint64_t>(core.core);
  line["logical_processors"] = processor_list(core.processors);
  line["pinned_processors"] = processor_list(pinned);
  json::Record planned = json::Record::array();
  for (const Test& test : tests) planned.push_back(to_json(test));
  line["tests"] = std::move(planned);
  return finished(line);
}

// The verdict is written as given, without a check against a list of known words.
std::string journal_core_ended_line(std::size_t round, std::size_t core, std::string_view verdict,
                                    std::uint64_t at_unix_ms) {
  json::Record line = line_start("core_ended", at_unix_ms);
  line["round"] = static_cast<std::uint64_t>(round);
  line["core"] = static_cast<std::uint64_t>(core);
  line["verdict"] = verdict;
  return finished(line);
}

std::string journal_hardware_error_line(std::size_t index, const hardware::HardwareEvent& event,
                                        std::uint64_t at_unix_ms) {
  json::Record line = line_start("hardware_error", at_unix_ms);
  line["test_index"] = static_cast<std::uint64_t>(index);
  line["event"] = to_json(event);
  return finished(line);
}

// --- The full-memory test's lines ---------------------------------------------------------------

std::string journal_memory_phase_line(std::uint64_t pass, std::string_view phase, std::uint64_t at_unix_ms) {
  json::Record line = line_start("memory_phase", at_unix_ms);
  line["pass"] = pass;
  line["phase"] = phase;
  return finished(line);
}

// `error_count` is the total up to this pass, not the pass's own share: with 2 wrong words in pass
// 1 and 1 more in pass 2, the lines carry 2 and then 3.
std::string journal_memory_pass_line(std::uint64_t pass, std::uint64_t verified_bytes, std::uint64_t error_count,
                                     std::uint64_t at_unix_ms) {
  json::Record line = line_start("memory_pass", at_unix_ms);
  line["pass"] = pass;
  line["verified_bytes"] = verified_bytes;
  line["error_count"] = error_count;
  return finished(line);
}

// --- End of the full-memory test's lines --------------------------------------------------------

std::string journal_last_line(std::uint64_t ended_at_unix_ms, int exit_status, std::optional<StopCause> stopped_by,
                              std::uint64_t at_unix_ms) {
  // The line holds two times: when it was written, and when the run ended according to its record.
  // They may differ.
  json::Record line = line_start("run_ended", at_unix_ms);
  line["ended_at_unix_ms"] = ended_at_unix_ms;
  line["exit_status"] = exit_status;
  line["stopped_by"] = stopped_by ? json::Record(json_name(*stopped_by)) : json::Record(nullptr);
  return finished(line);
}

// Only makes the file; the header is written later, by run_started. The path is checked before the
// file is created, so that an empty or taken path gets its own message instead of the system's
// error text.
Result<std::unique_ptr<JournalWriter>> JournalWriter::create(const std::filesystem::path& path, std::ostream& err,
                                                             JournalClocks clocks) {
  if (path.empty()) return fail("An output path cannot be empty");
  if (platform::path_taken(path)) return fail("Output already exists: " + utf8_text(path));
  auto file = platform::AppendFile::create_new(path);
  if (!file) {
    // Backslashes are doubled inside the quotes: C:\runs\a becomes "C:\\runs\\a".
    std::string quoted = "\"";
    for (char c : utf8_text(path)) {
      if (c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return fail(file.error() + " at path " + quoted + "\"");
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<JournalWriter>(new JournalWriter(std::move(*file), path, err, std::move(clocks)));
}

// `err` is kept as a reference: the stream must outlive the writer.
JournalWriter::JournalWriter(platform::AppendFile file, std::filesystem::path path, std::ostream& err,
                             JournalClocks clocks)
    : file_(std::move(file)), path_(std::move(path)), err_(err), clocks_(std::move(clocks)) {}

// The default JournalClocks holds an empty function, and calling that would throw, so it is tested
// first and the real clock takes its place.
std::uint64_t JournalWriter::now_ms() const { return clocks_.unix_ms ? clocks_.unix_ms() : unix_time_ms(); }

// A journal whose header is not on the disk holds nothing a reader could use, and an empty file
// would later read as a run that stopped abruptly: it is said at once and removed.
void JournalWriter::run_started(const RunRecord& record) {
  // Calls write_line directly instead of commit, because a failure here ends differently: the file
  // is removed, where stop would leave it in place.
  if (stopped_) return;
  const auto error = write_line(journal_first_line(record, now_ms()));
  if (!error) return;
  stopped_ = true;
  std::string message = "The journal " + utf8_text(path_) + " could not be started: " + *error;
  // A failed removal is added to the same message, so the user still gets one line and learns that
  // a file was left behind.
  if (auto removed = file_.remove(); !removed) message += " (and it could not be removed: " + removed.error() + ")";
  err_ << program_name << ": " << json::one_line(message + "; the run goes on") << '\n';
  err_.flush();
  // Clears the stream's error state, so that a failed message here does not silence what the
  // program later writes to the same stream.
  err_.clear();
}

void JournalWriter::test_started(std::size_t index, const Test& test) {
  commit(journal_test_started_line(index, test, now_ms()));
}

void JournalWriter::sample_taken(std::size_t index, Kind kind, const Sample& sample, bool kept) {
  // commit makes the same test, but samples are the frequent event: leaving early saves reading
  // the clock and building JSON that would be thrown away.
  if (stopped_) return;
  commit(journal_sample_line(index, kind, sample, kept, now_ms()));
}

void JournalWriter::test_ended(std::size_t index, const TestOutcome& outcome) {
  commit(journal_test_ended_line(index, outcome, now_ms()));
}

// An error the hardware reports may be the last thing before the machine stops: like every
// line, it is on the disk before the call returns.
void JournalWriter::hardware_error(std::size_t index, const hardware::HardwareEvent& event) {
  commit(journal_hardware_error_line(index, event, now_ms()));
}

void JournalWriter::run_ended(const RunRecord& record, int exit_status, std::optional<StopCause> stopped_by) {
  // The clock is read once, so that a record without an end time gets the same value in both
  // fields. At 5000 with no recorded end, both say 5000; with a recorded end of 4800, the line
  // says it ended at 4800 and was written at 5000.
  const std::uint64_t at = now_ms();
  commit(journal_last_line(record.ended_at_unix_ms.value_or(at), exit_status, stopped_by, at));
}

// Every line is forced to the device at once (about once a second while a test runs): a line
// waiting for a later flush would be lost with the machine, however long it waited.
void JournalWriter::core_started(std::size_t round, const CoreUnderLoad& core, const std::vector<std::uint32_t>& pinned,
                                 const std::vector<Test>& tests) {
  commit(journal_core_started_line(round, core, pinned, tests, now_ms()));
}

void JournalWriter::core_ended(std::size_t round, std::size_t core, std::string_view verdict) {
  commit(journal_core_ended_line(round, core, verdict, now_ms()));
}

void JournalWriter::memory_phase(std::uint64_t pass, std::string_view phase) {
  commit(journal_memory_phase_line(pass, phase, now_ms()));
}

void JournalWriter::memory_pass(std::uint64_t pass, std::uint64_t verified_bytes, std::uint64_t error_count) {
  commit(journal_memory_pass_line(pass, verified_bytes, error_count, now_ms()));
}

// The first failure ends the journal for good. An append that failed halfway may leave a piece of
// a line, and a further line would be joined to it, giving a malformed line in the middle where
// the reader forgives only an unfinished last one.
void JournalWriter::commit(const std::string& line) {
  if (stopped_) return;
  if (const auto error = write_line(line)) stop(*error);
}

// A file that lost its name (its folder removed) takes writes and flushes as before, which no one
// will ever read: its name is checked after each flush, about once a second.
std::optional<std::string> JournalWriter::write_line(const std::string& line) {
  // A returned value means failure and nullopt means success. The steps stop at the first error,
  // so a line can already be in the file when its flush or the name check is what failed.
  if (auto written = file_.append(line); !written) return written.error();
  if (auto flushed = file_.flush_data(); !flushed) return flushed.error();
  if (auto named = file_.check_name(); !named) return named.error();
  return std::nullopt;
}

// Leaves the file and its earlier lines in place, which still read as a run that ended abruptly.
// commit gets here at most once, as stopped_ then turns later lines away, so the message is not
// repeated for every sample.
void JournalWriter::stop(const std::string& error) {
  stopped_ = true;
  err_ << program_name << ": " << json::one_line("The journal " + utf8_text(path_) + " stops here: " + error +
                                                 "; the run goes on")
       << '\n';
  err_.flush();
  err_.clear();
}

}  // namespace zirtavo
