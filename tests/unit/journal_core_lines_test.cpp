// The per-core cycle's lines in the journal: the tests each slot adds, the core under load when
// the journal stops, and the orders the writer cannot produce refused.

#include <gtest/gtest.h>

#include "journal/journal_reader.hpp"
#include "journal/journal_writer.hpp"

namespace zirtavo::testing {
namespace {

// Joins lines made by the journal writer into one text and passes it to the journal reader, so
// writer and reader are checked against each other. Small builders supply the header, tests,
// outcomes and samples those lines carry. Two tests read a journal that stops without a last line,
// once inside a core's slot and once after a slot has ended. The last test feeds orders that must
// be refused and looks for a fragment of the error.
Test cpu_test(std::uint64_t seconds) {
  Test test;
  test.kind = Kind::cpu;
  test.seconds = seconds;
  test.threads = 1;
  return test;
}

Test linpack_test(std::uint64_t seconds) {
  // Starts from the CPU test so that both share the duration and the single thread, and only the
  // kind differs.
  Test test = cpu_test(seconds);
  test.kind = Kind::linpack;
  return test;
}

TestOutcome outcome_of(const Test& test, Status status) {
  TestOutcome outcome;
  outcome.row.configuration = test;
  outcome.row.status = status;
  outcome.row.work_unit = work_unit(test.kind);
  outcome.row.actual_threads = 1;
  return outcome;
}

// The record's plan is left empty: in a per-core journal the tests arrive with each slot's start
// line. The command is a parameter so that one refusal case can put core lines under a suite
// header.
std::string header(RunCommand command = RunCommand::cores) {
  RunRecord record;
  record.command = command;
  record.report.tool_version = "0.6.2";
  record.report.started_at_unix_s = 1700000000;
  record.report.host.available_threads = 2;
  return journal_first_line(record, 1700000000000);
}

Sample sample_at(std::uint64_t elapsed_ms) {
  Sample sample;
  sample.elapsed_ms = elapsed_ms;
  sample.verified_work = 10;
  return sample;
}

// Core 0 passes both its tests, core 3 (processors 6 and 7) fails its first and skips LINPACK,
// core 5 (processors 10 and 11) is under load when the journal stops.
std::string cut_cycle() {
  std::string text = header();
  // All lines but the sample share this instant, so the order of the lines is what tells the
  // story, not their times.
  const std::uint64_t at = 1700000001000;
  text += journal_core_started_line(1, {0, {0, 1}}, {0}, {cpu_test(2), linpack_test(1)}, at);
  text += journal_test_started_line(0, cpu_test(2), at);
  text += journal_test_ended_line(0, outcome_of(cpu_test(2), Status::passed), at);
  text += journal_test_started_line(1, linpack_test(1), at);
  text += journal_test_ended_line(1, outcome_of(linpack_test(1), Status::passed), at);
  text += journal_core_ended_line(1, 0, "passed", at);
  // This slot adds two tests but runs only the first. Its end line therefore has to take the
  // unstarted LINPACK test back out of the plan.
  text += journal_core_started_line(1, {3, {6, 7}}, {6}, {cpu_test(2), linpack_test(1)}, at);
  text += journal_test_started_line(2, cpu_test(2), at);
  text += journal_test_ended_line(2, outcome_of(cpu_test(2), Status::failed), at);
  text += journal_core_ended_line(1, 3, "failed", at);
  text += journal_core_started_line(1, {5, {10, 11}}, {10}, {cpu_test(2), linpack_test(1)}, at);
  // Test numbers run on across slots. Core 0 used 0 and 1, core 3 used 2, and its skipped LINPACK
  // test uses up no number, so core 5 begins at 3.
  text += journal_test_started_line(3, cpu_test(2), at);
  // No line ends the test, the slot or the run after this sample, which is what makes the end
  // abrupt.
  text += journal_sample_line(3, Kind::cpu, sample_at(300), true, at + 300);
  return text;
}

TEST(JournalCoreLines, ACutCycleNamesTheCoreUnderLoad) {
  auto read = read_journal_text(cut_cycle());
  // An assertion rather than an expectation, because the lines below dereference the result.
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->abrupt.has_value());
  ASSERT_TRUE(read->abrupt->core.has_value());
  EXPECT_EQ(read->abrupt->core->core, 5u);
  EXPECT_EQ(read->abrupt->core->processors, (std::vector<std::uint32_t>{10, 11}));
  EXPECT_EQ(read->abrupt->test_index, 3u);
  // The LINPACK test core 3 never ran left the plan; core 5's second test never started.
  ASSERT_EQ(read->planned.size(), 5u);
  // The plan grows and shrinks with the slots: 2 tests from core 0, 2 from core 3 less the skipped
  // one, then 2 from core 5, which makes 5. Entry 2 is core 3's CPU test and entry 3 is core 5's.
  EXPECT_EQ(read->planned[2], cpu_test(2));
  EXPECT_EQ(read->planned[3], cpu_test(2));
  EXPECT_EQ(read->report.results.size(), 4u);
  // Test 3 has no end line, yet it gets a result row marked cancelled. The planned test 4 never
  // started and gets no row, hence 4 results for 5 planned tests.
  EXPECT_EQ(read->report.results[3].status, Status::cancelled);
  EXPECT_EQ(read->command, RunCommand::cores);
}

// With no last line the run still counts as cut, but the ended slot must not linger as the core
// under load, nor its finished test as the one running.
TEST(JournalCoreLines, ACycleCutBetweenTwoSlotsNamesNoCore) {
  std::string text = header();
  text += journal_core_started_line(1, {0, {0}}, {0}, {cpu_test(1)}, 1700000001000);
  text += journal_test_started_line(0, cpu_test(1), 1700000001000);
  text += journal_test_ended_line(0, outcome_of(cpu_test(1), Status::passed), 1700000002000);
  text += journal_core_ended_line(1, 0, "passed", 1700000002000);
  auto read = read_journal_text(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->abrupt.has_value());
  EXPECT_FALSE(read->abrupt->core.has_value());
  EXPECT_FALSE(read->abrupt->test_index.has_value());
}

TEST(JournalCoreLines, OrdersTheWriterCannotProduceAreRefused) {
  const std::uint64_t at = 1700000001000;
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // Opens core 0's slot with a single CPU test. Most cases append one line that does not fit this
  // state, so the refusal comes from that line and not from the start.
  const std::string start0 = journal_core_started_line(1, {0, {0}}, {0}, {cpu_test(1)}, at);
  const Case cases[] = {
      {"an end without a start", header() + journal_core_ended_line(1, 0, "passed", at), "ends without having started"},
      {"another core's end", header() + start0 + journal_core_ended_line(1, 1, "passed", at),
       "ends without having started"},
      {"two slots at once", header() + start0 + journal_core_started_line(1, {1, {1}}, {1}, {cpu_test(1)}, at),
       "starts while another core's slot runs"},
      {"a slot during a test",
       header() + start0 + journal_test_started_line(0, cpu_test(1), at) + journal_core_ended_line(1, 0, "passed", at),
       "while test 0 runs"},
      {"the run ends during a slot", header() + start0 + journal_last_line(at, 0, std::nullopt, at),
       "while a core's slot runs"},
      {"a test not in the slot", header() + start0 + journal_test_started_line(0, linpack_test(1), at),
       "is not the planned one"},
      {"core lines in another command's journal", header(RunCommand::suite) + start0, "Unknown line type"},
      {"three tests in a slot",
       header() + journal_core_started_line(1, {0, {0}}, {0}, {cpu_test(1), cpu_test(1), cpu_test(1)}, at),
       "at most two"},
  };
  for (const Case& c : cases) {
    auto read = read_journal_text(c.text);
    // Stops at the first text that is wrongly accepted, since there would be no error to read on
    // the next line. The case's name tells which one it was.
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_NE(read.error().find(c.message), std::string::npos) << c.name << ": " << read.error();
  }
}

}  // namespace
}  // namespace zirtavo::testing
