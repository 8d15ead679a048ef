/*
 * Rebuilds a run's record from its journal, one JSON object per line, or from a saved JSON report.
 * Bytes enter through add in pieces of any size, are cut into lines, and each line goes by its
 * type to a reader that checks it against the state left by the lines before: the header first,
 * then the tests in planned order, then the end of the run. finish must come last: it hands over
 * the record and, when the run's last line was never read, closes the interrupted test itself.
 * read_run_file chooses between the two formats from the first bytes.
 */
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

// The header's machine and boot: null, or both texts, neither empty.
Result<std::optional<BootStamp>> read_boot(const json::Node& node) {
  // Success with an empty optional means that the header states there is no boot stamp; this stays
  // distinct from a failure to read the field.
  if (node.type == json::Node::Type::null) return std::optional<BootStamp>{};
  auto fields = JsonFields::open(node, "Boot", {"machine", "boot"});
  if (!fields) return fail(fields.error());
  auto machine = read_string_field(*fields, "machine");
  if (!machine) return fail(machine.error());
  auto boot = read_string_field(*fields, "boot");
  if (!boot) return fail(boot.error());
  if (machine->empty() || boot->empty()) return fail(json::at("an empty machine or boot", node.end));
  return std::optional<BootStamp>(BootStamp{std::move(*machine), std::move(*boot)});
}

}  // namespace

JournalReader::JournalReader(JournalLimits limits) : limits_(limits) {}

namespace {

// Compared as text, not as JSON: `type` must be the first member and no space may stand before or
// inside this opening. The code that writes the header has to keep to this form for read_run_file
// to recognise it.
constexpr std::string_view journal_opening = "{\"type\":\"journal\"";

// Whether a file's whole text, without any line feed, can be the start of a journal cut before
// the end of its header: empty, a start of the header's opening, or the opening and more.
bool could_be_a_cut_header(std::string_view text) {
  // The comparison goes both ways because the cut may fall before or after the end of the opening:
  // an empty text and `{"ty` are starts of it, while a longer text must begin with it. One line
  // feed rules the text out, since the first line is then complete.
  return text.find('\n') == std::string_view::npos &&
         (journal_opening.starts_with(text) || text.starts_with(journal_opening));
}

}  // namespace

bool looks_like_journal(std::string_view first_line) { return first_line.starts_with(journal_opening); }

// Takes the next bytes of the journal, cut anywhere, even in the middle of a line. Complete lines
// are read at once; the unfinished tail waits in partial_ for the next call. After a refusal the
// record may be half updated, so failed_ makes each later add and finish fail too.
Result<void> JournalReader::add(std::string_view bytes) {
  if (failed_) return fail("The journal was already refused");
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // Checked before anything is appended, so partial_ never grows past the limit, even for input
    // without a line feed. A line of exactly the limit passes. The message adds 1 because
    // line_number_ counts only the lines already completed.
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
    // A line that lies whole in `bytes` is parsed in place; only one split between calls is first
    // joined in partial_, which is emptied afterwards for the next line.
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

// Reads one complete line, without its line feed: finds its type, then passes it to the reader for
// that type. Those readers return the line's own time or a message without the line number, which
// on_line adds here.
Result<void> JournalReader::read_line(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(on_line(parsed.error(), line_number_));
  const json::Node& line = *parsed;
  if (line.type != json::Node::Type::object) {
    return fail(on_line("invalid type: " + json::describe(line) + ", expected a journal line", line_number_));
  }
  const json::Node* type_node = nullptr;
  // The keys and items() run in parallel, so the position of the key "type" is also that of its
  // value. The type is looked up first because it decides which set of fields the line may have.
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

  // Only a starting value: each branch below, the last else included, replaces it.
  Result<std::uint64_t> at = fail("");
  if (type == "test_started") {
    at = read_test_started(line);
  } else if (type == "sample") {
    at = read_sample_line(line);
  } else if (type == "hardware_error") {
    at = read_hardware_error_line(line);
  } else if (type == "test_ended") {
    at = read_test_ended(line);
  } else if (type == "run_ended") {
    at = read_run_ended(line);
  } else if ((type == "core_started" || type == "core_ended") && record_.command == RunCommand::cores) {
    // Core and memory lines are accepted only under the command they belong to. In a journal of
    // another command they fall through to the unknown type error.
    at = read_core_line(type, line);
  } else if ((type == "memory_phase" || type == "memory_pass") && record_.command == RunCommand::memory_stress) {
    at = read_memory_line(type, line);
  } else if (type == "journal") {
    at = fail("A second journal header");
  } else {
    at = fail("Unknown line type `" + json::one_line(type) + "`");
  }
  if (!at) return fail(on_line(at.error(), line_number_));
  // Moves forward only once the line is fully accepted. finish gives this time as the last sign of
  // life of a run that stopped abruptly.
  last_at_ms_ = *at;
  return {};
}

// Opens a test. It stays in running_ until its test_ended line, or until finish closes it, and
// gathers the samples and hardware errors that arrive in between.
Result<std::uint64_t> JournalReader::read_test_started(const json::Node& line) {
  auto fields = JsonFields::open(line, "TestStarted", {"type", "at_unix_ms", "test_index", "test"});
  if (!fields) return fail(fields.error());
  auto index = read_index(*fields);
  if (!index) return fail(index.error());
  auto at = read_u64_field(*fields, "at_unix_ms");
  if (!at) return fail(at.error());
  auto test_node = fields->required("test");
  if (!test_node) return fail(test_node.error());
  auto test = read_test(**test_node);
  if (!test) return fail(test.error());
  if (running_) {
    return fail("Test " + std::to_string(*index) + " starts while test " + std::to_string(running_->index) + " runs");
  }
  // Results are added in order, so the next test's index must equal their count: after two results
  // only test 2 may start, and only if at least three are planned. This also keeps the later uses
  // of planned[index] within bounds.
  if (*index != record_.report.results.size() || *index >= record_.planned.size()) {
    return fail("Test " + std::to_string(*index) + " starts out of order");
  }
  if (!(*test == record_.planned[*index])) return fail("Test " + std::to_string(*index) + " is not the planned one");
  running_ = RunningTest{};
  running_->index = *index;
  return *at;
}

Result<std::uint64_t> JournalReader::read_sample_line(const json::Node& line) {
  auto fields = JsonFields::open(line, "SampleLine", {"type", "at_unix_ms", "test_index", "kind", "kept", "sample"});
  if (!fields) return fail(fields.error());
  auto index = read_index(*fields);
  if (!index) return fail(index.error());
  auto at = read_u64_field(*fields, "at_unix_ms");
  if (!at) return fail(at.error());
  auto kind = read_kind_field(*fields, "kind");
  if (!kind) return fail(kind.error());
  // Since version 3 the line says whether the run kept the sample; before, it did not.
  std::optional<bool> kept_by_run;
  // The field is required from version 3 on and refused before it, so a line that does not match
  // its header's version is an error rather than a guess.
  if (format_version_ >= 3) {
    auto kept = read_bool_field(*fields, "kept");
    if (!kept) return fail(kept.error());
    kept_by_run = *kept;
  } else if (const json::Node* kept = fields->find("kept")) {
    return fail(json::at("unknown field `kept`", kept->end));
  }
  auto sample_node = fields->required("sample");
  if (!sample_node) return fail(sample_node.error());
  // Matching the running test also proves the index valid for `planned` below: it was checked when
  // the test started, and the list is shortened only while no test runs.
  if (!running_ || running_->index != *index) {
    return fail("A sample of test " + std::to_string(*index) + ", which is not running");
  }
  if (*kind != record_.planned[*index].kind) {
    return fail("A sample of another kind than test " + std::to_string(*index));
  }
  auto sample = read_sample(**sample_node);
  if (!sample) return fail(sample.error());
  RunningTest& running = *running_;
  // The maximum is taken before the decision to keep, so that a peak seen in a sample the run
  // dropped still counts.
  if (sample->cpu_temperature_c &&
      (!running.max_temperature || *sample->cpu_temperature_c > *running.max_temperature)) {
    running.max_temperature = sample->cpu_temperature_c;
  }
  bool keep = false;
  if (kept_by_run) {
    keep = *kept_by_run;
  } else {
    // An older journal: the run's rule, a sample kept once a stride has passed since the last
    // kept one, applied to the sample's own time (the run decided on its monitor's clock, which
    // can differ by a few milliseconds).
    keep = sample->elapsed_ms >= running.next_keep_ms;
    // With a stride of 1000 ms, a sample kept at 250 ms moves the next one to 1250 ms: those at
    // 500 and 1000 ms are dropped, and one at 1300 ms is kept and moves it on to 2300 ms.
    if (keep) {
      const auto stride =
          std::chrono::duration_cast<std::chrono::milliseconds>(report_stride(record_.planned[*index].seconds));
      running.next_keep_ms = sample->elapsed_ms + static_cast<std::uint64_t>(stride.count());
    }
  }
  if (keep) {
    // kept_ counts over the whole journal, not per test, so the limit bounds the memory taken by
    // all the samples together. Samples that are not kept do not count.
    if (kept_ >= limits_.kept_samples) {
      return fail("More than " + std::to_string(limits_.kept_samples) + " samples to keep");
    }
    ++kept_;
    running.samples.push_back(std::move(*sample));
  }
  return *at;
}

// An error the hardware reported during the running test, as soon as a sample saw it.
Result<std::uint64_t> JournalReader::read_hardware_error_line(const json::Node& line) {
  auto fields = JsonFields::open(line, "HardwareErrorLine", {"type", "at_unix_ms", "test_index", "event"});
  if (!fields) return fail(fields.error());
  auto index = read_index(*fields);
  if (!index) return fail(index.error());
  auto at = read_u64_field(*fields, "at_unix_ms");
  if (!at) return fail(at.error());
  auto event_node = fields->required("event");
  if (!event_node) return fail(event_node.error());
  if (!running_ || running_->index != *index) {
    return fail("A hardware error of test " + std::to_string(*index) + ", which is not running");
  }
  auto event = read_hardware_event(**event_node);
  if (!event) return fail(event.error());
  // Here the same limit applies to each test separately, since the list belongs to the running
  // test and starts anew with the next one.
  if (running_->errors.size() >= limits_.kept_samples) {
    return fail("More than " + std::to_string(limits_.kept_samples) + " hardware errors");
  }
  running_->errors.push_back(std::move(*event));
  return *at;
}

// Closes the running test: the row and the facts come from the line itself, and only the samples
// come from running_. The maximum temperature and errors gathered on the way serve finish alone,
// when this line never came.
Result<std::uint64_t> JournalReader::read_test_ended(const json::Node& line) {
  auto fields = JsonFields::open(line, "TestEnded", {"type", "at_unix_ms", "test_index", "row", "facts"});
  if (!fields) return fail(fields.error());
  auto index = read_index(*fields);
  if (!index) return fail(index.error());
  auto at = read_u64_field(*fields, "at_unix_ms");
  if (!at) return fail(at.error());
  auto row_node = fields->required("row");
  if (!row_node) return fail(row_node.error());
  auto facts_node = fields->required("facts");
  if (!facts_node) return fail(facts_node.error());
  if (!running_ || running_->index != *index) {
    return fail("Test " + std::to_string(*index) + " ends without having started");
  }
  auto row = read_row(**row_node, false);
  if (!row) return fail(row.error());
  // The row repeats its test's configuration, which must equal the planned one; a row written
  // under the wrong index is thus caught before it enters the results.
  if (!(row->configuration == record_.planned[*index])) {
    return fail("The row of test " + std::to_string(*index) + " is not the planned test");
  }
  auto facts = read_row_facts(**facts_node);
  if (!facts) return fail(facts.error());
  // The samples must be moved out before running_ is reset below. The row and its facts are then
  // added together, so that results[i] and facts[i] describe the same test.
  row->samples = std::move(running_->samples);
  record_.report.results.push_back(std::move(*row));
  record_.facts.push_back(std::move(*facts));
  running_.reset();
  return *at;
}

Result<std::uint64_t> JournalReader::read_run_ended(const json::Node& line) {
  auto fields =
      JsonFields::open(line, "RunEnded", {"type", "at_unix_ms", "ended_at_unix_ms", "exit_status", "stopped_by"});
  if (!fields) return fail(fields.error());
  auto at = read_u64_field(*fields, "at_unix_ms");
  if (!at) return fail(at.error());
  // Since version 3 the line gives the run's end as the run's own report has it; before, the
  // line's time stands for it.
  std::uint64_t ended_at = *at;
  if (format_version_ >= 3) {
    auto ended = read_u64_field(*fields, "ended_at_unix_ms");
    if (!ended) return fail(ended.error());
    ended_at = *ended;
  } else if (const json::Node* ended = fields->find("ended_at_unix_ms")) {
    return fail(json::at("unknown field `ended_at_unix_ms`", ended->end));
  }
  auto status = read_u64_field(*fields, "exit_status");
  if (!status) return fail(status.error());
  auto stopped = fields->required("stopped_by");
  if (!stopped) return fail(stopped.error());
  // Null passes; otherwise the value must be a string that names a known stop cause.
  if ((*stopped)->type != json::Node::Type::null &&
      ((*stopped)->type != json::Node::Type::string || !stop_cause_from_json_name((*stopped)->text()))) {
    return fail("Unknown stop cause");
  }
  // A run ends only when what it opened is closed. An unfinished test or slot belongs to a journal
  // without this line, which finish treats as an abrupt end.
  if (running_) return fail("The run ends while test " + std::to_string(running_->index) + " runs");
  if (running_core_) return fail("The run ends while a core's slot runs");
  ended_ = true;
  record_.ended_at_unix_ms = ended_at;
  return *at;
}

// Opens or closes a core's slot in a run of the cores command. The planned list grows with the
// tests of each slot, and a closing line cuts it back to the number of results. With 4 results, a
// slot of two tests plans tests 4 and 5; if only test 4 ran, the cut leaves 5 entries, and the
// next slot's first test is number 5, as read_test_started demands.
Result<std::uint64_t> JournalReader::read_core_line(std::string_view type, const json::Node& line) {
  const bool started = type == "core_started";
  auto fields = started ? JsonFields::open(line, "CoreStarted",
                                           {"type", "at_unix_ms", "round", "core", "logical_processors",
                                            "pinned_processors", "tests"})
                        : JsonFields::open(line, "CoreEnded", {"type", "at_unix_ms", "round", "core", "verdict"});
  if (!fields) return fail(fields.error());
  auto at = read_u64_field(*fields, "at_unix_ms");
  if (!at) return fail(at.error());
  auto round = read_u64_field(*fields, "round");
  if (!round) return fail(round.error());
  auto core = read_u64_field(*fields, "core");
  if (!core) return fail(core.error());
  if (running_) return fail("A core's slot starts or ends while test " + std::to_string(running_->index) + " runs");
  if (!started) {
    auto verdict = read_string_field(*fields, "verdict");
    if (!verdict) return fail(verdict.error());
    // Both the core and the round must match: the same core has a slot in more than one round, and
    // an end from another round must not close this one.
    if (!running_core_ || running_core_->core != *core || running_round_ != *round) {
      return fail("Core " + std::to_string(*core) + " ends without having started");
    }
    // The slot's tests that did not run (after a failed first part) leave the planned list.
    record_.planned.resize(record_.report.results.size());
    running_core_.reset();
    running_round_.reset();
    return *at;
  }
  if (running_core_) return fail("Core " + std::to_string(*core) + " starts while another core's slot runs");
  // At most a few logical processors per core; a longer list is not a journal of ours.
  constexpr std::size_t most_processors = 64;
  // Reads one list of processor numbers. Its length is checked before anything is copied, and each
  // number must fit 16 bits, so the narrowing cast to 32 bits loses nothing.
  const auto numbers = [&fields, most_processors](const char* key) -> Result<std::vector<std::uint32_t>> {
    auto node = fields->required(key);
    if (!node) return fail(node.error());
    if ((*node)->type != json::Node::Type::array || (*node)->items().size() > most_processors) {
      return fail(std::string("The ") + key + " must be a short list");
    }
    std::vector<std::uint32_t> list;
    for (const json::Node& item : (*node)->items()) {
      auto value = json::read_u64(item);
      if (!value) return fail(value.error());
      if (*value > 0xFFFF) return fail(json::at("A logical processor number out of range", item.end));
      list.push_back(static_cast<std::uint32_t>(*value));
    }
    return list;
  };
  auto processors = numbers("logical_processors");
  if (!processors) return fail(processors.error());
  auto pinned = numbers("pinned_processors");
  if (!pinned) return fail(pinned.error());
  auto tests = fields->required("tests");
  if (!tests) return fail(tests.error());
  if ((*tests)->type != json::Node::Type::array || (*tests)->items().size() > 2) {
    return fail("The tests of a core's slot must be a list of at most two");
  }
  // Appended at the end of the plan, where the test_started lines that follow find them by index.
  for (const json::Node& item : (*tests)->items()) {
    auto test = read_test(item);
    if (!test) return fail(test.error());
    record_.planned.push_back(std::move(*test));
  }
  running_round_ = *round;
  running_core_ = CoreUnderLoad{static_cast<std::size_t>(*core), std::move(*processors)};
  return *at;
}

// --- The full-memory test's lines ---------------------------------------------------------------

Result<std::uint64_t> JournalReader::read_memory_line(std::string_view type, const json::Node& line) {
  const bool phase_line = type == "memory_phase";
  auto fields = phase_line ? JsonFields::open(line, "MemoryPhase", {"type", "at_unix_ms", "pass", "phase"})
                           : JsonFields::open(line, "MemoryPass",
                                              {"type", "at_unix_ms", "pass", "verified_bytes", "error_count"});
  if (!fields) return fail(fields.error());
  auto at = read_u64_field(*fields, "at_unix_ms");
  if (!at) return fail(at.error());
  auto pass = read_u64_field(*fields, "pass");
  if (!pass) return fail(pass.error());
  if (!running_) return fail("A full-memory test's progress while no test runs");
  // The pass under way always follows the last one that ended.
  if (*pass <= memory_passes_done_) {
    // Passes that have ended cannot come back: once pass 2 is done, a line for pass 1 or 2 is
    // refused. This holds for phase lines as well as for the lines that end a pass.
    return fail("Pass " + std::to_string(*pass) + " comes after pass " + std::to_string(memory_passes_done_) +
                " ended");
  }
  if (phase_line) {
    auto phase = read_string_field(*fields, "phase");
    if (!phase) return fail(phase.error());
    static constexpr std::string_view phases[] = {"address",      "address_complement", "walking_ones",
                                                  "walking_zeros", "random",             "inversion_up",
                                                  "inversion_down", "block_copy"};
    bool known = false;
    for (const std::string_view name : phases) known = known || name == *phase;
    if (!known) return fail("Unknown phase of the full-memory test");
    // The position carries a copy of the two counters as they stand now, which is why the end of a
    // pass must refresh it below.
    memory_at_ = MemoryStressAt{*pass, std::string(*phase), memory_passes_done_, memory_errors_};
    return *at;
  }
  auto verified = read_u64_field(*fields, "verified_bytes");
  if (!verified) return fail(verified.error());
  auto errors = read_u64_field(*fields, "error_count");
  if (!errors) return fail(errors.error());
  // The count is a running total, not one per pass, so it may stay the same but not fall: after 3
  // wrong words, a line with 2 is refused.
  if (*errors < memory_errors_) return fail("The count of wrong words goes down");
  memory_passes_done_ = *pass;
  memory_errors_ = *errors;
  // Without this update, a journal cut between the end of a pass and the next phase line would
  // give the counts from before that pass.
  if (memory_at_) {
    memory_at_->passes_done = memory_passes_done_;
    memory_at_->error_count = memory_errors_;
  }
  return *at;
}

// --- End of the full-memory test's lines --------------------------------------------------------

Result<void> JournalReader::read_header(const json::Node& line) {
  auto fields = JsonFields::open(line, "JournalHeader",
                                 {"type", "at_unix_ms", "format", "format_version", "tool_version", "started_at_unix_s",
                                  "command", "host", "hardware", "boot", "planned"});
  if (!fields) return fail(fields.error());
  auto format = read_string_field(*fields, "format");
  if (!format) return fail(format.error());
  if (*format != journal_format) return fail("Not a journal of this program");
  auto version = read_u64_field(*fields, "format_version");
  if (!version) return fail(version.error());
  // The version decides below which fields are required or refused, so an unsupported one is
  // turned away before they are looked at.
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
                               RunCommand::dashboard_check, RunCommand::cores, RunCommand::memory_stress}) {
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
  // Optional from version 2 on: an absent field leaves record_.hardware as it was, while a version
  // 1 header that has the field is refused.
  if (const json::Node* hardware_node = fields->find("hardware")) {
    if (*version < 2) return fail(json::at("unknown field `hardware`", hardware_node->end));
    auto hardware = read_hardware(*hardware_node);
    if (!hardware) return fail(hardware.error());
    record_.hardware = std::move(*hardware);
  }
  // Unlike `hardware`, this field must be present from version 3 on. A run without a boot stamp
  // writes null, which read_boot accepts.
  if (const json::Node* boot_node = fields->find("boot")) {
    if (*version < 3) return fail(json::at("unknown field `boot`", boot_node->end));
    auto boot = read_boot(*boot_node);
    if (!boot) return fail(boot.error());
    record_.boot = std::move(*boot);
  } else if (*version >= 3) {
    // The field is known to be absent here, so required is called only for the error it gives.
    return fail(fields->required("boot").error());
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
  // Kept for the lines that follow: the sample and run_ended readers choose their rules by it.
  format_version_ = *version;
  last_at_ms_ = *at;
  has_header_ = true;
  return {};
}

// Hands over the record once all the bytes were added. A journal without a run_ended line is still
// a success: the record then carries `abrupt`, with the time of the last accepted line and what
// was running at that moment.
Result<RunRecord> JournalReader::finish() {
  if (failed_) return fail("The journal was already refused");
  // What follows the last line feed is a line cut by the end of the writing: it is left out.
  partial_.clear();
  if (!has_header_) return fail(std::string(journal_without_header));
  if (!ended_) {
    AbruptEnd abrupt;
    abrupt.last_line_unix_ms = last_at_ms_;
    if (running_) {
      abrupt.test_index = running_->index;
      const Test& test = record_.planned[running_->index];
      // The interrupted test has no row in the journal, so one is built from its plan and its last
      // kept sample. Without any sample the row keeps its default figures.
      ResultRow row;
      row.configuration = test;
      row.status = Status::cancelled;
      row.work_unit = work_unit(test.kind);
      if (!running_->samples.empty()) {
        row.elapsed_ms = running_->samples.back().elapsed_ms;
        row.verified_work = running_->samples.back().verified_work;
        // Skips the division when the last sample was taken at 0 ms. Otherwise the rate is per
        // second: 5000 units in 2000 ms give 2500.
        if (row.elapsed_ms > 0) {
          row.work_per_second = static_cast<double>(row.verified_work) * 1000.0 / static_cast<double>(row.elapsed_ms);
        }
      }
      // A test that does not fix its thread count is shown with all the threads the host had
      // available.
      if (uses_threads(test.kind)) row.actual_threads = test.threads.value_or(record_.report.host.available_threads);
      // Moved only now, after the last sample's figures were read above.
      row.samples = std::move(running_->samples);
      RowFacts facts;
      facts.max_cpu_temperature_c = running_->max_temperature;
      // What the hardware reported before the machine stopped, as the journal kept it.
      facts.hardware_errors = std::move(running_->errors);
      record_.report.results.push_back(std::move(row));
      record_.facts.push_back(std::move(facts));
      running_.reset();
    }
    abrupt.core = running_core_;
    // memory_at_ outlives the end of its test, so it is reported only when a test was really
    // interrupted; otherwise a finished test's last phase would pass for the point where the run
    // stopped.
    if (abrupt.test_index) abrupt.memory_stress = memory_at_;
    record_.abrupt = abrupt;
  }
  RunRecord record = std::move(record_);
  record_ = RunRecord{};
  // The reader serves once. Its record was moved out while its other state remains, so further
  // calls to add or finish must fail.
  failed_ = true;
  return record;
}

Result<RunRecord> read_journal_text(std::string_view text, JournalLimits limits) {
  JournalReader reader(limits);
  if (auto added = reader.add(text); !added) return fail(added.error());
  return reader.finish();
}

// Gives a saved report the same shape as a journal's record. A report holds no separate plan or
// facts, so each row supplies its own configuration as the planned test, and one default entry of
// facts keeps the lists equally long.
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

// Reads a run from a file in either format. The errors returned here begin with the path as text,
// so a caller need not add it.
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
  // A journal cut inside its header (or before it: an empty file) is read as a journal too, so
  // that every such cut gets the same message.
  if (looks_like_journal(first_line) || could_be_a_cut_header(*first)) {
    JournalReader reader(limits);
    // Moving the text out ends the use of first_line, which is a view into it; the format has been
    // decided by now.
    std::string piece = std::move(*first);
    // An empty piece marks the end of the file. Only one piece and the current unfinished line are
    // held as text, so the size limit for reports does not apply to a journal.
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
    // Asks for at most one byte beyond the limit, enough to tell a file of exactly 256 MiB from a
    // larger one: at the limit it requests 1 byte, and 10 bytes below it requests 11. The inner
    // min keeps the unsigned subtraction from wrapping.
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
