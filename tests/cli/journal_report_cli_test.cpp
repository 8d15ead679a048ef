// The journal keeps its word through the real executable: a finished run's outputs are the
// report of its journal byte for byte; an empty journal or one cut inside its header gives one
// message; a journal whose folder is removed during the run, or which cannot be started on a
// full disk, is said once and the run goes on.

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "support/full_file_system.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Runs `arguments` with a journal and the three output files in `folder`, then `report` of the
// journal with the three files and without them: every output of the run equals the report's.
void expect_the_journals_report_is_the_runs(const fs::path& folder, std::vector<std::string> arguments) {
  const auto in = [&folder](const char* name) { return binary_path(folder / name); };
  const std::vector<std::string> outputs = {"--journal", in("run.jsonl"), "--json", in("run.json"),
                                            "--csv",     in("run.csv"),   "--html", in("run.html")};
  arguments.insert(arguments.end(), outputs.begin(), outputs.end());
  const Outcome run = run_binary(arguments, {.directory = folder});
  ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
  EXPECT_EQ(run.err, "");

  const Outcome printed = run_binary({"report", in("run.jsonl")});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, run.out);
  const Outcome saved = run_binary(
      {"report", in("run.jsonl"), "--json", in("report.json"), "--csv", in("report.csv"), "--html", in("report.html")});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "");
  for (const std::string kind : {"json", "csv", "html"}) {
    SCOPED_TRACE(kind);
    const std::string from_run = file_text(folder / ("run." + kind));
    ASSERT_FALSE(from_run.empty());
    EXPECT_EQ(file_text(folder / ("report." + kind)), from_run);
  }
}

TEST(JournalReportCli, EachKindOfRunReportsFromItsJournalAsItDid) {
  ScratchDirectory dir;
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"cpu", {"run", "cpu", "--seconds", "3", "--threads", "1"}},
      {"cpu-ram", {"run", "cpu-ram", "--seconds", "2", "--threads", "1", "--mib", "16"}},
      {"linpack", {"run", "linpack", "--seconds", "2", "--threads", "1"}},
      {"memory", {"run", "memory", "--seconds", "2", "--mib", "16"}},
      {"storage", {"run", "storage", "--seconds", "2", "--mib", "8", "--directory", binary_path(dir.path())}},
      {"vram", {"run", "vram", "--seconds", "1", "--mib", "8"}},
      {"power", {"run", "power", "--seconds", "2", "--threads", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir.path() / c.name;
    fs::create_directory(folder);
    expect_the_journals_report_is_the_runs(folder, c.arguments);
  }
}

TEST(JournalReportCli, ASuiteReportsFromItsJournalAsItDid) {
  ScratchDirectory dir;
  write(dir.path() / "p.json",
        R"([{"kind":"cpu","seconds":2,"threads":1},{"kind":"memory","seconds":2,"mib":16},)"
        R"({"kind":"cpu","seconds":1,"threads":1}])");
  expect_the_journals_report_is_the_runs(dir.path(), {"suite", binary_path(dir.path() / "p.json")});
}

TEST(JournalReportCli, TheCheckReportsFromItsJournalAsItDid) {
  ScratchDirectory dir;
  expect_the_journals_report_is_the_runs(dir.path(), {"check"});
}

// The message of a journal without its first line, for the file at `path`.
std::string without_header_message(const fs::path& path) {
  return "zirtavo-check: " + binary_path(path) +
         ": The program or the machine stopped before the journal's first line was on the disk\n";
}

TEST(JournalReportCli, AnEmptyJournalOrOneCutInItsHeaderGivesOneMessage) {
  ScratchDirectory dir;
  const fs::path journal = dir.path() / "j.jsonl";
  const Outcome run = run_binary({"run", "cpu", "--seconds", "1", "--threads", "1", "--journal", binary_path(journal)});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = file_text(journal);
  const std::size_t header = text.find('\n');
  ASSERT_NE(header, std::string::npos);
  // Before the header's opening, through it, and inside its hardware and planned tests.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{16}, std::size_t{17},
                                std::size_t{18}, header / 2, header - 1, header}) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    const fs::path cut_journal = dir.path() / ("cut-" + std::to_string(cut) + ".jsonl");
    write(cut_journal, text.substr(0, cut));
    const Outcome report =
        run_binary({"report", binary_path(cut_journal), "--html", binary_path(dir.path() / "never.html")});
    EXPECT_EQ(report.status, 2);
    EXPECT_EQ(report.out, "");
    EXPECT_EQ(report.err, without_header_message(cut_journal));
    EXPECT_FALSE(fs::exists(dir.path() / "never.html"));
  }
  // With its line feed the header is a whole line: a run that stopped before its first test.
  write(dir.path() / "header.jsonl", text.substr(0, header + 1));
  const Outcome whole = run_binary({"report", binary_path(dir.path() / "header.jsonl")});
  EXPECT_EQ(whole.status, 0) << whole.err;
}

// Waits (at most 30 s and the start-up allowance) until the journal holds a sample line.
bool holds_a_sample(const fs::path& journal) {
  return wait_until([&] { return file_text(journal).find("{\"type\":\"sample\"") != std::string::npos; },
                    std::chrono::seconds(30) + startup_allowance(), std::chrono::milliseconds(50));
}

TEST(JournalReportCli, AFolderRemovedDuringTheRunEndsTheJournalWithOneMessageAndTheRunGoesOn) {
  ScratchDirectory dir;
  const fs::path folder = dir.path() / "journals";
  fs::create_directory(folder);
  const fs::path journal = folder / "j.jsonl";
  const Outcome run = run_binary(
      {"run", "cpu", "--seconds", "3", "--threads", "1", "--journal", binary_path(journal), "--json",
       binary_path(dir.path() / "run.json")},
      {.directory = dir.path(), .while_running = [&](pid_t) {
         ASSERT_TRUE(holds_a_sample(journal));
         fs::remove_all(folder);
       }});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zirtavo-check: The journal " + binary_path(journal) +
                         " stops here: the file or its folder was removed; the run goes on\n");
  const json report = json::parse(run.out);
  EXPECT_EQ(report.at("results").at(0).at("status"), "passed");
  EXPECT_EQ(file_text(dir.path() / "run.json") + "\n", run.out);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(JournalReportCli, AJournalThatCannotBeStartedOnAFullDiskIsSaidAtOnceAndLeavesNothing) {
  SKIP_UNDER_WINE("the Wine server, which opens the files, lives outside the test's mount namespace");
  ScratchDirectory dir;
  const fs::path full = dir.path() / "full";
  fs::create_directory(full);
  FullFileSystem mounted(full);
  if (const auto why = mounted.unavailable()) GTEST_SKIP() << *why;
  const fs::path journal = full / "j.jsonl";
  const std::string message = "zirtavo-check: The journal " + binary_path(journal) +
                              " could not be started: No space left on device; the run goes on\n";
  // (That it is said before the first test is shown by the unit tests, through the file calls.)
  const Outcome run =
      run_binary({"run", "cpu", "--seconds", "1", "--threads", "1", "--journal", binary_path(journal)},
                 {.directory = dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, message);
  EXPECT_EQ(json::parse(run.out).at("results").at(0).at("status"), "passed");
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(mounted.names(), std::vector<std::string>{"filler"});
}

}  // namespace
}  // namespace zirtavo::testing
