// The run's journal: its lines as the writer makes them, read back into the run they tell
// (finished, cut at any byte of its end, or refused with the line of the fault), and a real run
// writing one.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "driver/driver.hpp"
#include "report/hardware_reader.hpp"
#include "report/html/html_hardware.hpp"
#include "report/html/html_report.hpp"
#include "journal/journal_reader.hpp"
#include "journal/journal_writer.hpp"
#include "report/row_facts_json.hpp"
#include "support/file_text.hpp"
#include "support/scratch_folder.hpp"
#include "support/system_fakes.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using testing::FakeSnapshot;
using testing::file_text;

// Writes a two-test journal in memory, reads it back whole, cut short or spoiled, and compares the
// run the reader gives with the record the lines came from. Many cases share one WrittenRun, which
// keeps a record beside its lines, and edit, drop or reorder those lines. Others add hardware
// taken from a firmware dump, or rewrite the current lines as an older format version had them. A
// last group calls the driver's run on a scratch folder and reads the files it leaves.
Sample sample_at(std::uint64_t elapsed_ms, std::uint64_t verified, float temperature) {
  Sample sample;
  sample.elapsed_ms = elapsed_ms;
  sample.cpu_percent = 97.3f;
  sample.available_memory_bytes = 6u << 30;
  sample.cpu_temperature_c = temperature;
  sample.verified_work = verified;
  // The label is a text the printable report test looks for, so finding it in the page proves that
  // the samples reached the report. The temperature is held twice, as the sample's own field and
  // as a reading, and both must survive the round trip.
  sample.measurements = {Reading{"cpu.load", "cpu", "Charge globale", "%", 97.3},
                         Reading{"temperature.sonde", "temperature", "Sonde du journal", "\u00B0C", temperature}};
  return sample;
}

// A run of two tests as the writer tells it, line by line: the header, the first test from its
// start to its end, the second likewise, and the run's end.
struct WrittenRun {
  // What the reader is expected to give back. The constructor fills it together with the lines, so
  // a test that changes the record afterwards has to make the affected line again.
  RunRecord record;
  // Each entry ends with its own newline, so entry i is line i + 1 of the text, the number the
  // reader's errors give. Entry 0 is the header, 1 the start of test 0, 2 to 4 its samples, 5 its
  // end, 6 to 10 the same for test 1, and 11 the run's end.
  std::vector<std::string> lines;

  WrittenRun() {
    record.command = RunCommand::suite;
    record.report.tool_version = "0.6.2";
    record.report.started_at_unix_s = 1700000000;
    record.report.host.os = "Exemple OS";
    // The quotes inside the name have to be escaped in the header line and come back unescaped.
    record.report.host.processor = "Processeur \"exemple\"";
    record.report.host.available_threads = 2;
    record.report.host.volumes = {Volume{"/", "ext4", 100, 50}};
    record.report.host.sensors = {Sensor{"coretemp Package id 0", 47.5f}};
    // The two tests are of different kinds. A case further down depends on it: it gives the memory
    // test's sample to the cpu test and expects a refusal for the kind alone.
    record.planned = {zirtavo::Test{Kind::cpu, 3, 1, {}, {}, {}}, zirtavo::Test{Kind::memory, 3, {}, 8, {}, 85.5f}};
    // The clock of the lines, moved forward as each line is made. Counted from this start, test 0
    // begins at 10 ms, has samples at 1010, 2010 and 3010 and ends at 3015; test 1 runs from 3025
    // to 6030.
    std::uint64_t at = 1700000000000;
    lines.push_back(journal_first_line(record, at));
    for (std::size_t index = 0; index < 2; ++index) {
      lines.push_back(journal_test_started_line(index, record.planned[index], at += 10));
      TestOutcome outcome;
      outcome.row.configuration = record.planned[index];
      outcome.row.work_unit = work_unit(record.planned[index].kind);
      for (std::uint64_t n = 0; n < 3; ++n) {
        // Gives elapsed times of 300, 1300 and 2300 ms and verified work of 100, 200 and 300 in
        // both tests. Temperatures are 50, 51, 52 for test 0 and 51, 52, 53 for test 1. The test
        // that cuts the journal expects the last of these values by number.
        const Sample sample = sample_at(300 + 1000 * n, 100 * (n + 1), 50.0f + static_cast<float>(n + index));
        lines.push_back(journal_sample_line(index, record.planned[index].kind, sample, true, at += 1000));
        outcome.row.samples.push_back(sample);
      }
      // Later than the last sample's 2300 ms, so a row read from a test's end line can be told
      // from one rebuilt from its samples alone.
      outcome.row.elapsed_ms = 3000;
      outcome.row.verified_work = 300;
      outcome.row.work_per_second = 100.0;
      if (index == 1) {
        // Only the second test fails, so entry 10 is the one line that carries a failure. The
        // cases that look at or alter failure facts use that entry.
        outcome.row.status = Status::failed;
        outcome.row.detail = "RAM mismatch at buffer byte 24";
        outcome.row.actual_mib = 8;
        FailureFacts failure;
        failure.elapsed_ms = 2200;
        failure.buffer_offset = 24;
        failure.expected = 0x0123456789abcdefu;
        failure.read = 0x0123456789abcdeeu;
        failure.reread = Reread::still_wrong;
        failure.residual = 12.5;
        outcome.facts.failure = failure;
      } else {
        outcome.row.actual_threads = 1;
      }
      // Not a value any sample holds: the samples peak at 52 and 53. A maximum of 52.25 read back
      // can therefore only come from the end line's facts.
      outcome.facts.max_cpu_temperature_c = 52.25f;
      outcome.facts.temperature_guarded = index == 1;
      outcome.facts.temperature_sensor = true;
      lines.push_back(journal_test_ended_line(index, outcome, at += 5));
      record.report.results.push_back(outcome.row);
      record.facts.push_back(outcome.facts);
    }
    // The run's end is taken before its report is written, a little before its last line.
    record.ended_at_unix_ms = at + 3;
    // Written at 6035 ms on the lines' clock, while the run's own end was set to 6033. The gap of
    // 2 ms shows which of the two times a reader took.
    lines.push_back(journal_last_line(*record.ended_at_unix_ms, 1, std::nullopt, at += 5));
  }

  // Cuts the journal between two lines. The count must not be above lines.size(), since the loop
  // indexes without a check.
  std::string text(std::size_t line_count) const {
    std::string out;
    for (std::size_t i = 0; i < line_count; ++i) out += lines[i];
    return out;
  }
  std::string text() const { return text(lines.size()); }
};

void expect_same_rows(const RunRecord& read, const RunRecord& written, std::size_t rows) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. Here it stops the loop
  // from indexing rows that were not read.
  ASSERT_EQ(read.report.results.size(), rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const ResultRow& a = read.report.results[i];
    const ResultRow& b = written.report.results[i];
    EXPECT_EQ(a.configuration, b.configuration);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.detail, b.detail);
    EXPECT_EQ(a.verified_work, b.verified_work);
    EXPECT_EQ(a.actual_mib, b.actual_mib);
    EXPECT_EQ(a.actual_threads, b.actual_threads);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (std::size_t s = 0; s < a.samples.size(); ++s) {
      EXPECT_EQ(a.samples[s].elapsed_ms, b.samples[s].elapsed_ms);
      // Exact equality on floats, with no tolerance: the decimal text in the journal has to read
      // back to the very same value.
      EXPECT_EQ(a.samples[s].cpu_percent, b.samples[s].cpu_percent);
      EXPECT_EQ(a.samples[s].cpu_temperature_c, b.samples[s].cpu_temperature_c);
      EXPECT_EQ(a.samples[s].measurements, b.samples[s].measurements);
    }
    // Facts are held beside the rows, the entry at i belonging to the row at i.
    EXPECT_EQ(read.facts[i], written.facts[i]);
  }
}

TEST(JournalLines, EachLineIsOneCompactObjectWithItsTypeFirst) {
  const WrittenRun run;
  const std::vector<std::string> types = {"journal",    "test_started", "sample", "sample",       "sample",
                                          "test_ended", "test_started", "sample", "sample",       "sample",
                                          "test_ended", "run_ended"};
  ASSERT_EQ(run.lines.size(), types.size());
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    const std::string& line = run.lines[i];
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // A raw newline inside a value would make one object look like two lines to a reader that
    // splits on newlines.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const auto parsed = nlohmann::json::parse(line);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed.at("type"), types[i]);
    // Checked on the raw text because nlohmann::json sorts its keys, so the parsed object no
    // longer shows the order they were written in.
    EXPECT_TRUE(line.starts_with("{\"type\":\"" + types[i] + "\",\"at_unix_ms\":")) << line;
  }
  const auto header = nlohmann::json::parse(run.lines[0]);
  EXPECT_EQ(header.at("format"), "zirtavo-check-journal");
  EXPECT_EQ(header.at("format_version"), 3);
  // A run that did not read the machine's hardware writes none.
  EXPECT_FALSE(header.contains("hardware"));
  EXPECT_EQ(header.at("command"), "suite");
  EXPECT_EQ(header.at("planned").size(), 2u);
  EXPECT_EQ(header.at("host").at("processor"), "Processeur \"exemple\"");
  // The failed second test's end. Its row leaves the samples out, as they already have lines of
  // their own.
  const auto ended = nlohmann::json::parse(run.lines[10]);
  EXPECT_FALSE(ended.at("row").contains("samples"));
  EXPECT_EQ(ended.at("facts").at("failure").at("buffer_offset"), 24);
  EXPECT_EQ(ended.at("facts").at("failure").at("reread"), "still_wrong");
}

// One writer makes both forms of a failure's facts: the journal's, with every key and `null`
// for what is not known, which reads back to the same facts; and the self-test's, with only the
// known facts and the differing bits worked out, in the same key order.
TEST(JournalLines, FailureFactsHaveOneWriterForTheJournalAndTheSelfTest) {
  FailureFacts memory;
  memory.elapsed_ms = 2200;
  memory.buffer_offset = 24;
  // This value and the one read differ only in the lowest bit, so the differing bits are 1. Both
  // are above 2^53, where neighbouring doubles lie 16 apart here: a reader that went through
  // double would round the two to the same number.
  memory.expected = 0x0123456789abcdefu;
  memory.read = 0x0123456789abcdeeu;
  memory.mismatching_words = 3;
  memory.reread = Reread::still_wrong;
  FailureFacts storage;
  storage.part = Kind::storage;
  storage.file_offset = 4096;
  // 0xA5 xor 0x25 is 0x80, so the short form must give 128 as the differing bits and a count of 1,
  // for a value 8 bits wide.
  storage.expected = 0xA5;
  storage.read = 0x25;
  storage.value_bits = 8;
  FailureFacts cpu;
  // These facts hold no expected or read value. The short form then leaves out the width and the
  // differing bits too, although the width has a default: the memory case gets its 64 without
  // setting it.
  cpu.worker = 3;
  cpu.logical_processor = 7;
  cpu.verified_before = 120;
  FailureFacts linpack;
  linpack.verified_before = 2;
  linpack.residual = 12.5;
  linpack.pivot = 17;
  struct Case {
    const char* name;
    FailureFacts facts;
    std::string known_only;
  } cases[] = {
      {"memory", memory,
       "{\"elapsed_ms\":2200,\"buffer_offset\":24,\"expected\":81985529216486895,\"read\":81985529216486894,"
       "\"value_bits\":64,\"differing_bits\":1,\"differing_bit_count\":1,\"mismatching_words\":3,"
       "\"reread\":\"still_wrong\"}"},
      {"storage", storage,
       "{\"part\":\"storage\",\"file_offset\":4096,\"expected\":165,\"read\":37,\"value_bits\":8,"
       "\"differing_bits\":128,\"differing_bit_count\":1}"},
      {"cpu", cpu, "{\"worker\":3,\"logical_processor\":7,\"verified_before\":120}"},
      {"linpack", linpack, "{\"verified_before\":2,\"residual\":12.5,\"pivot\":17}"},
      {"nothing known", FailureFacts{}, "{}"},
  };
  // The order counts, as the vectors are compared item by item. The differing bits and their count
  // are not here because they follow from the expected and read values, so the journal need not
  // hold them.
  const std::vector<std::string> every_key = {
      "elapsed_ms", "part",   "buffer_offset",     "file_offset", "word_index",        "pixel_index",
      "expected",   "read",   "value_bits",        "mismatching_words", "reread",     "worker",
      "logical_processor", "verified_before", "residual", "pivot"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::dump(to_json(c.facts, FactsForm::known_only), json::Layout::compact), c.known_only);
    const json::Record full = to_json(c.facts);
    std::vector<std::string> keys;
    for (const auto& item : full.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, every_key);
    // Only the full form is read back. Facts that were not known are written as null and must come
    // back as unknown, which the equality below covers.
    const auto parsed = json::parse(json::dump(full, json::Layout::compact));
    ASSERT_TRUE(parsed.has_value());
    const auto read = read_failure_facts(*parsed);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.facts);
  }
}

TEST(JournalReading, AFinishedJournalGivesBackTheRun) {
  const WrittenRun run;
  auto read = read_journal_text(run.text());
  // The error is evaluated only if the check fails, since GoogleTest skips what is streamed after
  // a check that passes. That is why it can be written here for a result that holds a value.
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->command, RunCommand::suite);
  EXPECT_EQ(read->planned, run.record.planned);
  EXPECT_EQ(read->report.host, run.record.report.host);
  EXPECT_EQ(read->report.started_at_unix_s, 1700000000u);
  EXPECT_EQ(read->ended_at_unix_ms, run.record.ended_at_unix_ms);
  EXPECT_FALSE(read->abrupt.has_value());
  expect_same_rows(*read, run.record, 2);
  // The same lines fed a few bytes at a time give the same run.
  JournalReader reader;
  const std::string text = run.text();
  // Seven bytes are shorter than any of the lines, so each line arrives in several pieces and the
  // reader has to hold the unfinished part between calls. At the end of the text substr gives
  // whatever is left.
  for (std::size_t at = 0; at < text.size(); at += 7) ASSERT_TRUE(reader.add(std::string_view(text).substr(at, 7)));
  auto pieces = reader.finish();
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  expect_same_rows(*pieces, run.record, 2);
}

TEST(JournalReading, CutAtEveryByteOfItsLastTwoLines) {
  const WrittenRun run;
  const std::string full = run.text();
  // The length of the first ten lines, up to the third sample of test 1. The cuts start there,
  // with nothing of that test's end line present.
  const std::size_t last_two = run.text(run.lines.size() - 2).size();
  const std::size_t last = run.text(run.lines.size() - 1).size();
  const std::uint64_t second_test_last_sample_at = nlohmann::json::parse(run.lines[9]).at("at_unix_ms");
  const std::uint64_t second_test_end_at = nlohmann::json::parse(run.lines[10]).at("at_unix_ms");
  // The upper bound is included, so the last pass reads the uncut journal. A cut one byte before a
  // line's end loses only its newline, and that line must still count as lost.
  for (std::size_t cut = last_two; cut <= full.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    auto read = read_journal_text(std::string_view(full).substr(0, cut));
    ASSERT_TRUE(read.has_value()) << read.error();
    if (cut == full.size()) {
      EXPECT_FALSE(read->abrupt.has_value());
      continue;
    }
    ASSERT_TRUE(read->abrupt.has_value());
    EXPECT_FALSE(read->ended_at_unix_ms.has_value());
    ASSERT_EQ(read->report.results.size(), 2u);
    if (cut < last) {
      // The second test's end is lost: it was running, with its three samples.
      EXPECT_EQ(read->abrupt->test_index, std::optional<std::size_t>(1));
      // The line being cut gives no time, even when nearly all of it is there: the last time known
      // is that of the last whole line.
      EXPECT_EQ(read->abrupt->last_line_unix_ms, second_test_last_sample_at);
      const ResultRow& row = read->report.results[1];
      // With no end line, the row is made from what the samples say: 2300 ms and 300 units from
      // the last one, instead of the 3000 ms the lost line held. The status is cancelled, not the
      // failure that was lost too.
      EXPECT_EQ(row.status, Status::cancelled);
      EXPECT_EQ(row.samples.size(), 3u);
      EXPECT_EQ(row.elapsed_ms, 2300u);
      EXPECT_EQ(row.verified_work, 300u);
      // The highest of the samples' 51, 52 and 53, since the 52.25 of the written facts went with
      // the end line.
      EXPECT_EQ(read->facts[1].max_cpu_temperature_c, std::optional<float>(53.0f));
    } else {
      // Only the run's last line is lost: no test was running.
      EXPECT_FALSE(read->abrupt->test_index.has_value());
      // The end line of test 1 is whole here, so its row keeps the failed status and only the
      // run's own end is unknown.
      EXPECT_EQ(read->abrupt->last_line_unix_ms, second_test_end_at);
      EXPECT_EQ(read->report.results[1].status, Status::failed);
    }
  }
}

TEST(JournalReading, TheTestInProgressReachesThePrintableReportWithItsSamples) {
  const WrittenRun run;
  // Nine lines end with the second sample of test 1, hence the two samples expected in the last
  // row.
  auto read = read_journal_text(run.text(9));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->abrupt.has_value());
  EXPECT_EQ(read->abrupt->test_index, std::optional<std::size_t>(1));
  EXPECT_EQ(read->report.results.back().samples.size(), 2u);
  const std::string page = html_report(*read);
  EXPECT_NE(page.find("Sonde du journal"), std::string::npos);
}

TEST(JournalReading, MalformedJournalsAreRefusedWithTheLineOfTheFault) {
  const WrittenRun run;
  const auto& l = run.lines;
  // Two MiB of text in one line, twice the reader's limit of 1048576 bytes. One case also removes
  // the closing brace and newline: a line that long is refused for its length and not taken for a
  // cut end.
  const std::string huge = "{\"type\":\"sample\",\"x\":\"" + std::string(2 << 20, 'a') + "\"}\n";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", std::string(journal_without_header)},
      {"only a cut header", l[0].substr(0, 40), std::string(journal_without_header)},
      {"lines reordered", l[0] + l[2] + l[1], "A sample of test 0, which is not running at line 2"},
      {"a sample of a test never started", l[0] + l[1] + l[2] + l[8], "A sample of test 1, which is not running at line 4"},
      {"a test started twice", l[0] + l[1] + l[1], "Test 0 starts while test 0 runs at line 3"},
      {"a test skipped", l[0] + l[6], "Test 1 starts out of order at line 2"},
      {"an end without a start", l[0] + l[5], "Test 0 ends without having started at line 2"},
      {"the run ends during a test", l[0] + l[1] + l[11], "The run ends while test 0 runs at line 3"},
      {"a line after the end", run.text() + l[11], "A line after the run's last line at line 13"},
      {"a second header", l[0] + l[0], "A second journal header at line 2"},
      {"an unknown key", l[0] + "{\"type\":\"test_started\",\"at_unix_ms\":1,\"test_index\":0,\"extra\":1}\n",
       "unknown field `extra` at line 2 column"},
      {"an unknown type", l[0] + "{\"type\":\"reboot\",\"at_unix_ms\":1}\n", "Unknown line type `reboot` at line 2"},
      {"an empty line", l[0] + "\n" + l[1], "at line 2"},
      {"not JSON", l[0] + l[1] + "garbage\n" + l[2], "at line 3 column"},
      {"an array", l[0] + "[1,2]\n", "expected a journal line at line 2"},
      {"a huge line", l[0] + huge, "A line longer than 1048576 bytes at line 2"},
      {"a huge cut line", l[0] + huge.substr(0, huge.size() - 2), "A line longer than 1048576 bytes at line 2"},
      {"a first line of another format", "{\"type\":\"journal\",\"format\":\"autre\"}\n" + l[1],
       "at line 1"},
      {"a sample first", l[2] + l[0], "The first line of a journal must be its header at line 1"},
      {"an object without a type", "{\"schema_version\":1}\n", "A journal line needs its type at line 1"},
      {"a report's first line", "{\n  \"schema_version\": 1,\n", "at line 1 column 1"},
      {"a newer format", std::string(l[0]).replace(l[0].find("\"format_version\":3"), 18, "\"format_version\":4") + l[1],
       "Journal format version 4 is not supported at line 1"},
      {"a format older than any", std::string(l[0]).replace(l[0].find("\"format_version\":3"), 18, "\"format_version\":0") + l[1],
       "Journal format version 0 is not supported at line 1"},
      {"a width no verifier has", run.text(10) + std::string(l[10]).replace(l[10].find("\"value_bits\":64"), 15, "\"value_bits\":16"),
       "value_bits is not 8, 32 or 64 at line 11 column"},
      {"another kind's sample", l[0] + l[1] + l[8].substr(0, l[8].find("\"test_index\":1")) + "\"test_index\":0" +
                                    l[8].substr(l[8].find("\"test_index\":1") + 14),
       "A sample of another kind than test 0 at line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_journal_text(c.text);
    ASSERT_FALSE(read.has_value());
    // Looks for a part of the message, so cases can stop at the word "column" and leave out the
    // number, which would change with the writer's text.
    EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
  }
}

// The machine's identity from a real firmware dump, with a disk, an adapter, a gap and a
// volume that did not answer.
hardware::Hardware dump_hardware() {
  // Opened as binary, so that no byte of the dump is changed as a newline on platforms that
  // translate them.
  std::ifstream in(fs::path(ZIRTAVO_FIXTURES) / "smbios" / "lenovo-thinkpad-t480.bin", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An ASSERT cannot be used in a function that returns a value, so this only records the failure.
  // If the file is missing, the substr at 0x20 below then throws and ends the test.
  EXPECT_GT(bytes.size(), 0x20u);
  platform::FirmwareReading reading;
  // The dump holds the entry point in its first 0x20 bytes and the tables after it, and the two
  // are handed over separately.
  reading.tables = platform::FirmwareTables{bytes.substr(0, 0x20), {}, {}, {}, bytes.substr(0x20)};
  reading.uefi_boot = true;
  const std::vector<platform::DriveFacts> drives = {
      {"nvme0n1", "SAMSUNG MZVLB512HAJQ <000L7>", "", "S3W8NX0", "EXA7301Q", 512110190592, "NVMe", false, {"/"}}};
  auto hardware = hardware::assemble(reading, drives, std::vector<hardware::GraphicsFacts>{}, "aucun pilote", false);
  hardware.gaps.push_back({"graphique", "aucun pilote Vulkan"});
  hardware.unanswered_volumes = {"/mnt/nas"};
  return hardware;
}

// The part of a page between the first `from` and the end of the element it opens.
std::string between(const std::string& page, const std::string& from, const std::string& to) {
  const auto start = page.find(from);
  // Gives an empty text when either mark is missing. Two pages that both lack the section would
  // then compare as equal, so callers check that the section is not empty before they compare it.
  if (start == std::string::npos) return "";
  const auto end = page.find(to, start);
  // The closing mark is part of the result: its length is added to the distance between the two
  // finds.
  return end == std::string::npos ? "" : page.substr(start, end + to.size() - start);
}

TEST(JournalReading, TheHardwareIdentityInTheHeaderReadsBackWhole) {
  WrittenRun run;
  run.record.hardware = dump_hardware();
  // The constructor made the header before the hardware was set, so the first line is written
  // again from the changed record.
  run.lines[0] = journal_first_line(run.record, 1700000000000);
  const auto header = nlohmann::json::parse(run.lines[0]);
  ASSERT_TRUE(header.contains("hardware"));
  EXPECT_EQ(header.at("hardware").at("system").at("product"), "20L8S07A14");
  EXPECT_EQ(header.at("hardware").at("unanswered_volumes"), nlohmann::json::array({"/mnt/nas"}));
  auto read = read_journal_text(run.text());
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->hardware.has_value());
  EXPECT_TRUE(*read->hardware == *run.record.hardware);
  expect_same_rows(*read, run.record, 2);
  // The printable report of the journal shows the machine as the run's own did.
  const std::string from_journal = html_report(*read);
  const std::string live = html_report(run.record);
  const std::string section = between(live, "<section class=\"hardware\">", "</section>");
  ASSERT_FALSE(section.empty());
  EXPECT_EQ(between(from_journal, "<section class=\"hardware\">", "</section>"), section);
  EXPECT_EQ(between(from_journal, "<h2 id=\"machine\">", "</section>"), between(live, "<h2 id=\"machine\">", "</section>"));
}

// `text`, a journal of the current format, as a writer of an older version made it: the header's
// version changed, and for versions before 3 every sample's `kept` and the last line's
// `ended_at_unix_ms` left out (the keys the older writers did not write, in the same order).
std::string as_older_version(std::string text, int version) {
  const std::string current = "\"format_version\":3";
  // The first match is the header's own version. The text must contain it: if it did not, replace
  // would get npos and throw.
  text.replace(text.find(current), current.size(), "\"format_version\":" + std::to_string(version));
  for (const std::string key : {"\"kept\":true,", "\"kept\":false,"}) {
    // After an erase the search goes on from the same position, because the rest of the text has
    // moved down to it. Each key is removed with its trailing comma, which leaves valid JSON.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) text.erase(at, key.size());
  }
  const std::string ended = "\"ended_at_unix_ms\":";
  // Removes the key, its number and the comma after it. The search may find nothing, as some
  // callers pass a journal without its last line.
  if (const auto at = text.find(ended); at != std::string::npos) text.erase(at, text.find(',', at) + 1 - at);
  // The header's machine and boot, null or an object of two strings.
  const std::string boot = ",\"boot\":";
  if (const auto at = text.find(boot); at != std::string::npos) {
    const std::size_t value = at + boot.size();
    // The object holds only strings, so the first closing brace is its end. The comma before the
    // key goes with it, as the search text starts with that comma.
    const std::size_t end = text.compare(value, 4, "null") == 0 ? value + 4 : text.find('}', value) + 1;
    text.erase(at, end - at);
  }
  return text;
}

// Journals written before the header carried the hardware still read, without it; a header of
// that version with the hardware is not one the writer ever made.
TEST(JournalReading, AFirstVersionJournalReadsWithoutHardware) {
  WrittenRun run;
  auto read = read_journal_text(as_older_version(run.text(), 1));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->hardware.has_value());
  expect_same_rows(*read, run.record, 2);
  // The run's end is the last line's time: that version did not write the run's own.
  EXPECT_EQ(read->ended_at_unix_ms, nlohmann::json::parse(run.lines.back()).at("at_unix_ms").get<std::uint64_t>());

  // The helper leaves the hardware in place and changes only the version, which gives a version 1
  // header with a key that version did not have.
  run.record.hardware = dump_hardware();
  auto refused = read_journal_text(as_older_version(journal_first_line(run.record, 1), 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("unknown field `hardware` at line 1 column"), std::string::npos) << refused.error();
}

// A second version journal reads as the run, its samples kept by the run's rule on their own
// times; the keys of the third version are not ones its writer made.
TEST(JournalReading, ASecondVersionJournalReadsWithTheKeepingRule) {
  const WrittenRun run;
  auto read = read_journal_text(as_older_version(run.text(), 2));
  ASSERT_TRUE(read.has_value()) << read.error();
  // All three samples of each test must be kept. These tests last 3 seconds, and samples 1000 ms
  // apart are not thinned for them.
  expect_same_rows(*read, run.record, 2);
  const std::string header = as_older_version(run.lines[0], 2);
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"a sample that says it was kept", header + run.lines[1] + run.lines[2], "unknown field `kept` at line 3 column"},
      {"a last line with the run's end", as_older_version(run.text(11), 2) + run.lines[11],
       "unknown field `ended_at_unix_ms` at line 12 column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = read_journal_text(c.text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find(c.message), std::string::npos) << refused.error();
  }
  // A third version journal needs both.
  const std::string unsaid = as_older_version(run.text(3), 2);
  // The reverse mix: a current header followed by a start and a sample without their version 3
  // keys. The text up to the first newline is the older header, which is cut off.
  auto lacking = read_journal_text(run.lines[0] + unsaid.substr(unsaid.find('\n') + 1));
  ASSERT_FALSE(lacking.has_value());
  EXPECT_NE(lacking.error().find("missing field `kept` at line 3 column"), std::string::npos) << lacking.error();
}

// Hardware objects no writer of ours makes are refused with the line and column of the fault,
// and no list grows past its bound, however long the line.
TEST(JournalReading, HostileHardwareInTheHeaderIsRefused) {
  WrittenRun run;
  run.record.hardware = dump_hardware();
  // The ordered form keeps the writer's order of keys, so a header dumped after a change differs
  // from the good one only by that change.
  const nlohmann::ordered_json good = nlohmann::ordered_json::parse(journal_first_line(run.record, 1));
  const auto with = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
    // Works on a copy, so no case sees the change made by another. The start of test 0 follows the
    // header, as in a real journal.
    nlohmann::ordered_json header = good;
    change(header["hardware"]);
    return header.dump() + "\n" + run.lines[1];
  };
  const std::string good_line = good.dump();
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string line = good_line;
    // Edits the text and not the object, because a JSON object in memory cannot hold the same key
    // twice. The text to replace must be present, or replace throws.
    line.replace(line.find(from), from.size(), to);
    return line + "\n";
  };
  nlohmann::ordered_json many_processors = nlohmann::ordered_json::array();
  // The loop includes the limit itself, so the list has one item too many: 4097 where 4096 are
  // allowed.
  for (std::size_t i = 0; i <= hardware_list_limit; ++i) many_processors.push_back(good["hardware"]["processors"][0]);
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"an unknown key", with([](auto& h) { h["overclocked"] = true; }), "unknown field `overclocked` at line 1 column"},
      {"an unknown key deep down", with([](auto& h) { h["memory"]["devices"][0]["ecc"] = 1; }),
       "unknown field `ecc` at line 1 column"},
      {"a repeated key", replaced("\"tables_intact\":true", "\"tables_intact\":true,\"tables_intact\":false"),
       "duplicate field `tables_intact` at line 1 column"},
      {"both names of the tables' state", with([](auto& h) { h["complete"] = true; }),
       "both `tables_intact` and `complete` at line 1 column"},
      {"intact tables where none were read", with([](auto& h) { h["source"] = "none"; }),
       "`tables_intact` without tables at line 1 column"},
      {"a text for the hypervisor flag", with([](auto& h) { h["virtualization"]["processor_flag"] = "yes"; }),
       "expected a boolean or null at line 1 column"},
      {"an unknown key of the virtualization", with([](auto& h) { h["virtualization"]["vendor"] = "KVM"; }),
       "unknown field `vendor` at line 1 column"},
      {"a missing key", with([](auto& h) { h.erase("gaps"); }), "missing field `gaps` at line 1 column"},
      {"not an object", with([](auto& h) { h = "Lenovo"; }), "expected struct Hardware at line 1 column"},
      {"a text for a number", with([](auto& h) { h["memory"]["slots"] = "2"; }), "expected u64 at line 1 column"},
      {"a number past 32 bits", with([](auto& h) { h["processors"][0]["cores"] = 4294967296u; }),
       "expected u32 at line 1 column"},
      {"a negative size", with([](auto& h) { h["disks"][0]["size_bytes"] = -1; }), "at line 1 column"},
      {"a number for a text", with([](auto& h) { h["system"]["product"] = 480; }), "at line 1 column"},
      {"a text for a flag", with([](auto& h) { h["tables_intact"] = "yes"; }), "expected a boolean or null at line 1 column"},
      {"an object for a list", with([](auto& h) { h["disks"] = nlohmann::ordered_json::object(); }),
       "expected a sequence at line 1 column"},
      {"an unknown source", with([](auto& h) { h["source"] = "bios"; }), "unknown source `bios` at line 1 column"},
      {"an unknown boot mode", with([](auto& h) { h["firmware"]["boot_mode"] = "efi"; }),
       "unknown boot_mode `efi` at line 1 column"},
      {"a volume that is not a text", with([](auto& h) { h["unanswered_volumes"] = {1}; }), "at line 1 column"},
      {"too many processors", with([&](auto& h) { h["processors"] = many_processors; }),
       "more than 4096 items in `processors` at line 1 column"},
      {"too many volumes on a disk", with([](auto& h) { h["disks"][0]["volumes"] = std::vector<std::string>(5000, "/"); }),
       "more than 4096 items in `volumes` at line 1 column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_journal_text(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
  }
  // The unchanged header is read, and a record without its list of unanswered volumes (as one
  // made before the list existed) reads as one where every volume answered.
  auto read = read_journal_text(with([](auto&) {}));
  ASSERT_TRUE(read.has_value()) << read.error();
  read = read_journal_text(with([](auto& h) { h.erase("unanswered_volumes"); }));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->hardware.has_value());
  // Records made before the tables' state had its name carry `complete`, true even without
  // tables, and no virtualization part.
  auto older = read_journal_text(with([](auto& h) {
    h.erase("tables_intact");
    h.erase("virtualization");
    h["source"] = "none";
    h["complete"] = true;
  }));
  ASSERT_TRUE(older.has_value()) << older.error();
  // With no tables read, the old `complete` says nothing about them, so its true becomes an
  // unknown state.
  EXPECT_FALSE(older->hardware->tables_intact.has_value());
  EXPECT_EQ(older->hardware->virtualization, hardware::Virtualization{});
  older = read_journal_text(with([](auto& h) {
    h.erase("tables_intact");
    h["complete"] = false;
  }));
  ASSERT_TRUE(older.has_value()) << older.error();
  // Here the source is still the firmware tables, so the old key's false is carried over as it
  // stands.
  EXPECT_EQ(older->hardware->tables_intact, false);
  // This looks at the earlier record, the one whose list was erased, and not at the last one read.
  EXPECT_TRUE(read->hardware->unanswered_volumes.empty());
}

TEST(JournalReading, KeptSamplesAreBoundedAndThinnedLikeTheRunsReport) {
  const WrittenRun run;
  auto refused = read_journal_text(run.text(), JournalLimits{1 << 20, 4});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("More than 4 samples to keep at line 9"), std::string::npos) << refused.error();

  // A test of two hours keeps a sample every two seconds. The journal says which samples the run
  // kept, and the report keeps exactly those, whatever their times; an older journal, which
  // does not say, keeps by the run's rule on the samples' times.
  RunRecord record = run.record;
  record.planned = {zirtavo::Test{Kind::cpu, 7200, 1, {}, {}, {}}};
  std::string text = journal_first_line(record, 1) + journal_test_started_line(0, record.planned[0], 2);
  for (std::uint64_t n = 0; n < 10; ++n) {
    // The run's monitor decided on its own clock, read just before the sample's time: the
    // sample at 2299 ms was kept, two seconds after the one at 300 ms on the monitor's clock.
    const std::uint64_t elapsed = n == 2 ? 2299 : 300 + 1000 * n;
    // The even samples are marked as kept. The lines all carry the same time of 3, so only the
    // elapsed time inside the sample can drive the older rule.
    text += journal_sample_line(0, Kind::cpu, sample_at(elapsed, n, 40), n % 2 == 0, 3);
  }
  const auto kept_times = [](const std::string& journal) {
    auto read = read_journal_text(journal);
    // A lambda that returns a value cannot use ASSERT, so the failure is recorded here and the
    // line after the next leaves before the result is used.
    EXPECT_TRUE(read.has_value()) << read.error();
    std::vector<std::uint64_t> kept;
    if (!read) return kept;
    for (const Sample& sample : read->report.results.at(0).samples) kept.push_back(sample.elapsed_ms);
    return kept;
  };
  EXPECT_EQ(kept_times(text), (std::vector<std::uint64_t>{300, 2299, 4300, 6300, 8300}));
  // By the rule on times, 2299 comes 1999 ms after 300 and is dropped, one short of the two
  // seconds. The next kept is 3300, and from there each kept sample is 2000 ms after the one
  // before.
  EXPECT_EQ(kept_times(as_older_version(text, 2)), (std::vector<std::uint64_t>{300, 3300, 5300, 7300, 9300}));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline, and a newline at the very end of the text gives no extra empty
  // line. The last entry is therefore the journal's last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(JournalRun, ARunWritesItsJournalToTheLastLine) {
  testing::Scratch scratch("zirtavo-journal-");
  FakeSnapshot snapshot;
  Host host;
  host.available_threads = 2;
  const std::vector<zirtavo::Test> tests = {{Kind::cpu, 1, 1, {}, {}, {}}, {Kind::cpu, 1, 1, {}, {}, {}}};
  Output output;
  output.journal = scratch.path / "run.jsonl";
  std::ostringstream out, err;
  const RunRequest request{tests, output, host, 1700000000, false, RunCommand::suite};
  auto status = run(request, snapshot, nullptr, out, err);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(err.str(), "");
  const std::string text = file_text(*output.journal);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = lines_of(text);
  std::size_t samples = 0;
  for (const std::string& line : lines) {
    // parse throws on a line that is not JSON, which fails the test, so each line of a real run is
    // checked as well as counted.
    const auto parsed = nlohmann::json::parse(line);
    ASSERT_TRUE(parsed.is_object()) << line;
    if (parsed.at("type") == "sample") ++samples;
  }
  EXPECT_GE(samples, 2u);
  const auto last = nlohmann::json::parse(lines.back());
  EXPECT_EQ(last.at("type"), "run_ended");
  EXPECT_EQ(last.at("exit_status"), 0);
  EXPECT_TRUE(last.at("stopped_by").is_null());

  auto read = read_run_file(*output.journal);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->abrupt.has_value());
  ASSERT_EQ(read->report.results.size(), 2u);
  EXPECT_EQ(read->report.results[1].status, Status::passed);
  EXPECT_EQ(read->command, RunCommand::suite);
}

// A run that read the machine writes it in the journal's first line; the printable report made
// from the journal shows the same hardware section and machine section as the run's own page.
TEST(JournalRun, TheJournalsReportShowsTheMachineAsTheRunsOwnPage) {
  testing::Scratch scratch("zirtavo-journal-");
  FakeSnapshot snapshot;
  Host host;
  host.available_threads = 2;
  host.volumes = {Volume{"/", "ext4", 100, 50}};
  const hardware::Hardware hardware = dump_hardware();
  const std::vector<zirtavo::Test> tests = {{Kind::cpu, 1, 1, {}, {}, {}}};
  Output output;
  output.journal = scratch.path / "run.jsonl";
  output.html = scratch.path / "run.html";
  std::ostringstream out, err;
  RunRequest request{tests, output, host, 1700000000, false, RunCommand::run};
  // The request holds only a pointer, so the hardware must live until the run has returned.
  request.hardware = &hardware;
  auto status = run(request, snapshot, nullptr, out, err);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 0);
  const auto first = nlohmann::json::parse(lines_of(file_text(*output.journal)).at(0));
  EXPECT_EQ(first.at("hardware").at("source"), "smbios");

  auto read = read_run_file(*output.journal);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->hardware.has_value());
  EXPECT_TRUE(*read->hardware == hardware);
  const std::string live = file_text(*output.html);
  const std::string from_journal = html_report(*read);
  const std::string section = between(live, "<section class=\"hardware\">", "</section>");
  // The product name comes from the firmware dump. Finding it proves that the section is there and
  // filled before the journal's page is compared with it.
  EXPECT_NE(section.find("20L8S07A14"), std::string::npos) << section;
  EXPECT_EQ(between(from_journal, "<section class=\"hardware\">", "</section>"), section);
  const std::string machine = between(live, "<h2 id=\"machine\">", "</section>");
  EXPECT_NE(machine.find("/mnt/nas"), std::string::npos) << machine;
  EXPECT_EQ(between(from_journal, "<h2 id=\"machine\">", "</section>"), machine);
}

TEST(JournalRun, ATakenNameOrASharedPathIsRefusedBeforeAnyTest) {
  testing::Scratch scratch("zirtavo-journal-");
  FakeSnapshot snapshot;
  Host host;
  host.available_threads = 2;
  const std::vector<zirtavo::Test> tests = {{Kind::cpu, 1, 1, {}, {}, {}}};
  {
    // The stream is a temporary, closed at the end of the statement, so the file holds its text
    // before the run looks at the path.
    std::ofstream(scratch.path / "taken.jsonl") << "keep";
  }
  Output output;
  output.journal = scratch.path / "taken.jsonl";
  std::ostringstream out, err;
  auto status = run(RunRequest{tests, output, host, 1, false}, snapshot, nullptr, out, err);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Output already exists: " + (scratch.path / "taken.jsonl").string());
  // The refusal must leave the file that was there as it was, neither emptied nor added to.
  EXPECT_EQ(file_text(scratch.path / "taken.jsonl"), "keep");
  EXPECT_EQ(out.str(), "");

  // This path is free, so the refusal can only come from the journal and the JSON report sharing
  // it.
  output.journal = scratch.path / "same.json";
  output.json = scratch.path / "same.json";
  status = run(RunRequest{tests, output, host, 1, false}, snapshot, nullptr, out, err);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "The journal must use a path of its own");

  // An invalid test is refused before the journal exists.
  output = Output{};
  output.journal = scratch.path / "never.jsonl";
  // A duration of zero makes the test invalid. The journal's path is free and its own, so nothing
  // else stands in the way of the file being created.
  status = run(RunRequest{{zirtavo::Test{Kind::cpu, 0, {}, {}, {}, {}}}, output, host, 1, false}, snapshot, nullptr, out, err);
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(fs::exists(scratch.path / "never.jsonl"));
}

TEST(JournalRun, ASavedReportReadsAsARunWithoutFacts) {
  const WrittenRun run;
  const std::string text = json::dump(to_json(run.record.report), json::Layout::indented);
  auto read = read_report_text(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Only the report was written out, without the planned list, so the plan has to be rebuilt from
  // the configurations in its rows.
  EXPECT_EQ(read->planned, run.record.planned);
  EXPECT_FALSE(read->abrupt.has_value());
  // There is still one entry of facts for each row, so code that indexes both lists together works
  // on a saved report too.
  ASSERT_EQ(read->facts.size(), 2u);
  // Writing the report again must give the same text byte for byte, which shows that reading lost
  // nothing the format holds.
  EXPECT_EQ(json::dump(to_json(read->report), json::Layout::indented), text);
  auto refused = read_report_text("{\"schema_version\":1,\"extra\":2}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("unknown field `extra`"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace zirtavo
