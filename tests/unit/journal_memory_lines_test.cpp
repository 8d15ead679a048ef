// The full-memory test's lines in the journal: the passes that ended and the phase under way read
// back, the pass and phase named when the journal stops, and the orders the writer cannot produce
// refused.

#include <gtest/gtest.h>

#include "journal/journal_reader.hpp"
#include "journal/journal_writer.hpp"
#include "report/html/html_report.hpp"

namespace zirtavo::testing {
namespace {

// Writes journals of a full-memory test as text and reads them back, checking both what the reader
// recovers and what it refuses. Every journal begins with a header that already plans the one
// memory test, and most go on with its start line, so each test only adds the phase, pass and
// sample lines it is about. The cut journal is also turned into the HTML page, to check that the
// pass and phase reach the person reading it. All times derive from the one constant here.
constexpr std::uint64_t at = 1700000001000;

Test memory_test() {
  Test test;
  test.kind = Kind::memory;
  test.seconds = 900;
  return test;
}

// The plan is written here, unlike in a per-core journal, so the start line of test 0 must match
// this entry. Another command can be passed in to check that memory lines are refused outside a
// full-memory run.
std::string header(RunCommand command = RunCommand::memory_stress) {
  RunRecord record;
  record.command = command;
  record.planned = {memory_test()};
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

std::string started() { return header() + journal_test_started_line(0, memory_test(), at); }

// Two passes end, the second with 3 wrong words; the third is in its moving inversion when the
// machine stops.
std::string cut_test() {
  std::string text = started();
  text += journal_memory_phase_line(1, "address", at);
  text += journal_sample_line(0, Kind::memory, sample_at(1000), true, at + 1000);
  // The unsigned 64-bit literal matters: 8 shifted left by 30 is 8589934592, too large for a
  // 32-bit int. The 1 << 30 used in other tests still fits.
  text += journal_memory_pass_line(1, 8ull << 30, 0, at + 1500);
  text += journal_memory_phase_line(2, "random", at + 2000);
  text += journal_sample_line(0, Kind::memory, sample_at(2000), true, at + 2000);
  // The count of wrong words is a running total over the test, not this pass's own share. It goes
  // from 0 to 3 here, and a later line with a smaller number would be refused.
  text += journal_memory_pass_line(2, 8ull << 30, 3, at + 2500);
  // Pass 3 gets a phase line but no pass line, so it is under way while only two passes count as
  // ended.
  text += journal_memory_phase_line(3, "inversion_up", at + 3000);
  text += journal_sample_line(0, Kind::memory, sample_at(3000), true, at + 3000);
  return text;
}

TEST(JournalMemoryLines, ACutTestNamesThePassAndPhaseUnderWay) {
  auto read = read_journal_text(cut_test());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->command, RunCommand::memory_stress);
  ASSERT_TRUE(read->abrupt.has_value());
  EXPECT_EQ(read->abrupt->test_index, 0u);
  ASSERT_TRUE(read->abrupt->memory_stress.has_value());
  // In order: the pass under way, its phase, the passes that ended and the wrong words so far.
  EXPECT_EQ(*read->abrupt->memory_stress, (MemoryStressAt{3, "inversion_up", 2, 3}));
  ASSERT_EQ(read->report.results.size(), 1u);
  EXPECT_EQ(read->report.results[0].status, Status::cancelled);
  EXPECT_EQ(read->report.results[0].samples.size(), 3u);

  // The page is in French and shows a label for the phase, so the journal's inversion_up must come
  // out as Inversion montante.
  const std::string page = html_report(*read);
  EXPECT_NE(page.find("Arrêt pendant le test de la mémoire complète, passe 3, motif Inversion montante"),
            std::string::npos);
  EXPECT_NE(page.find("2 passes terminées, 3 mots faux"), std::string::npos);
}

// A sample alone shows that the test was running but not where it was. The test index is therefore
// set while the pass and phase stay empty.
TEST(JournalMemoryLines, ATestCutBeforeItsFirstPhaseNamesNone) {
  std::string text = started() + journal_sample_line(0, Kind::memory, sample_at(300), true, at + 300);
  auto read = read_journal_text(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->abrupt.has_value());
  EXPECT_FALSE(read->abrupt->memory_stress.has_value());
  EXPECT_EQ(read->abrupt->test_index, 0u);
}

TestOutcome passed() {
  TestOutcome outcome;
  outcome.row.configuration = memory_test();
  outcome.row.status = Status::passed;
  outcome.row.work_unit = work_unit(Kind::memory);
  return outcome;
}

// The last line is what makes the run finished. With it, the phase and pass lines read earlier
// must leave no trace of an abrupt end.
TEST(JournalMemoryLines, AFinishedTestReadsBackWithoutAnAbruptEnd) {
  const TestOutcome outcome = passed();
  std::string text = started() + journal_memory_phase_line(1, "address", at) +
                     journal_memory_pass_line(1, 1 << 30, 0, at + 10) + journal_test_ended_line(0, outcome, at + 20) +
                     journal_last_line(at + 30, 0, std::nullopt, at + 30);
  auto read = read_journal_text(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->abrupt.has_value());
  EXPECT_EQ(read->report.results[0].status, Status::passed);
}

TEST(JournalMemoryLines, OrdersTheWriterCannotProduceAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // Also used twice in a row below. The expected message there is about the repeat, which shows
  // that the first copy is accepted even with no phase line before it.
  const std::string pass1 = journal_memory_pass_line(1, 1 << 30, 0, at);
  const Case cases[] = {
      {"a phase before the test starts", header() + journal_memory_phase_line(1, "address", at), "while no test runs"},
      {"a pass after the test ended", started() + journal_test_ended_line(0, passed(), at) + pass1,
       "while no test runs"},
      {"a pass ended twice", started() + pass1 + pass1, "Pass 1 comes after pass 1 ended"},
      {"a phase of a pass that ended", started() + pass1 + journal_memory_phase_line(1, "block_copy", at),
       "Pass 1 comes after pass 1 ended"},
      {"an unknown phase", started() + journal_memory_phase_line(1, "checkerboard", at), "Unknown phase"},
      {"fewer wrong words than before",
       started() + journal_memory_pass_line(1, 1 << 30, 4, at) + journal_memory_pass_line(2, 1 << 30, 3, at),
       "goes down"},
      {"memory lines in another command's journal",
       header(RunCommand::run) + journal_test_started_line(0, memory_test(), at) +
           journal_memory_phase_line(1, "address", at),
       "Unknown line type"},
  };
  for (const Case& c : cases) {
    auto read = read_journal_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.name;
    // Looks for a fragment, so the rest of the message may change. The fragment still ties each
    // refusal to its intended rule rather than to some other error.
    EXPECT_NE(read.error().find(c.message), std::string::npos) << c.name << ": " << read.error();
  }
}

}  // namespace
}  // namespace zirtavo::testing
