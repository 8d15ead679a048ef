// The full-memory test's progress as its journal writes it: the pass lines and the phase under
// way read back by the strict reader whatever phases the samples happened to see.

#include "memory_stress/stress_progress.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "journal/journal_reader.hpp"
#include "journal/journal_writer.hpp"
#include "support/file_text.hpp"
#include "support/scratch_folder.hpp"

namespace zirtavo {
namespace {

Test memory_test() {
  Test test;
  test.kind = Kind::memory;
  test.seconds = 900;
  return test;
}

// A pass may end between two samples after a phase that no sample saw: the phase then belongs to
// a pass that has ended, and the journal must not name it as under way after the pass's line.
TEST(MemoryStressProgress, APassThatEndsBetweenTwoSamplesIsNotFollowedByOneOfItsOwnPhases) {
  testing::Scratch scratch("zirtavo-stress-progress-");
  const auto path = scratch.path / "j.jsonl";
  std::ostringstream err;
  auto journal = JournalWriter::create(path, err);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  RunRecord record;
  record.command = RunCommand::memory_stress;
  record.planned = {memory_test()};
  record.report.tool_version = "0.6.2";
  record.report.started_at_unix_s = 1700000000;
  record.report.host.available_threads = 2;
  (*journal)->run_started(record);
  (*journal)->test_started(0, memory_test());

  memory_stress::StressTracker tracker;
  const workload::MemoryStressProgress progress = tracker.progress();
  memory_stress::StressPosition written;
  progress.phase_started(1, workload::StressPhase::address);
  memory_stress::journal_progress(**journal, tracker, written, true);
  // The pass's later phases and its end, all between two samples.
  progress.phase_started(1, workload::StressPhase::walking_ones);
  progress.pass_ended({1, 1u << 20, 0, 500});
  memory_stress::journal_progress(**journal, tracker, written, true);
  // The next pass starts and a sample sees it.
  progress.phase_started(2, workload::StressPhase::address);
  memory_stress::journal_progress(**journal, tracker, written, true);

  // The journal as a machine that stopped here leaves it: closed without its last line (Windows
  // lets nobody read a file its writer holds open).
  journal->reset();
  const std::string text = testing::file_text(path);
  auto read = read_journal_text(text);
  ASSERT_TRUE(read.has_value()) << read.error() << "\n" << text;
  ASSERT_TRUE(read->abrupt.has_value());
  ASSERT_TRUE(read->abrupt->memory_stress.has_value());
  EXPECT_EQ(read->abrupt->memory_stress->pass, 2u);
  EXPECT_EQ(read->abrupt->memory_stress->passes_done, 1u);
  // The phase no sample saw before its pass ended is not written at all.
  EXPECT_EQ(text.find("walking_ones"), std::string::npos) << text;
}

}  // namespace
}  // namespace zirtavo
