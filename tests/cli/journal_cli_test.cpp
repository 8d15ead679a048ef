// The journal through the real executable: a suite killed outright in the middle of its second
// test leaves a journal whose report tells where it stopped, with the samples up to the kill;
// a finished journal's report; and the report command's refusals.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "schema_check.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

// Replaces the whole file. The stream is flushed and closed when the function returns, so a
// program started next reads all of it. A failed open or write is not reported here.
void write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Parses only the lines that end in a line feed: of "{}\n{}\n{" it returns two objects and ignores
// the last brace. This lets it read a journal that is still being written or was cut by a kill. A
// complete line that is not valid JSON makes json::parse throw.
std::vector<json> complete_lines(const std::filesystem::path& path) {
  std::vector<json> lines;
  const std::string text = file_text(path);
  std::size_t start = 0;
  // The step expression also moves `start` just past the line feed found, so the next substr
  // begins at the following line.
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1)) {
    lines.push_back(json::parse(text.substr(start, end - start)));
  }
  return lines;
}

// Waits (at most 30 s and the start-up allowance) until the journal holds a sample of test
// `index`; false if it never did.
bool holds_a_sample_of(const std::filesystem::path& journal, int index) {
  // Each poll reads and parses the journal again from its beginning. The type is tested first
  // because at() throws on a line that has no "test_index".
  const auto holds = [&] {
    for (const json& line : complete_lines(journal)) {
      if (line.at("type") == "sample" && line.at("test_index") == index) return true;
    }
    return false;
  };
  return wait_until(holds, std::chrono::seconds(30) + startup_allowance(), std::chrono::milliseconds(50));
}

// The expected values are computed from the journal the killed run left, not from fixed timings,
// so the test does not depend on how many samples the machine managed to write.
TEST(Journal, ASuiteKilledInItsSecondTestLeavesAJournalWhoseReportTellsWhereItStopped) {
  ScratchDirectory dir;
  // Each test lasts three seconds, which gives the 50 ms polling time to see a sample of the
  // second one and kill the program before that test ends.
  write(dir.path() / "p.json", R"([{"kind":"cpu","seconds":3,"threads":1},{"kind":"cpu","seconds":3,"threads":1}])");
  const auto journal = dir.path() / "j.jsonl";
  // The scratch folder's name is part of the profile and journal paths on the command line, and it
  // is by this argument that the process to kill is found.
  const std::string unique = dir.path().filename().string();
  std::size_t killed = 0;
  const Outcome outcome = run_binary(
      {"suite", binary_path(dir.path() / "p.json"), "--journal", binary_path(journal)},
      {.directory = dir.path(), .while_running = [&](pid_t child) {
         // Index 1 is the second test, as indexes start at 0. A failed ASSERT leaves only this
         // lambda: nothing is killed then, and the count checked after the run fails too.
         ASSERT_TRUE(holds_a_sample_of(journal, 1)) << file_text(journal);
         for (const pid_t pid : processes_with_argument(unique)) {
           // Through Wine the test's own child is the console helper.
           if (windows_binary() && pid == child) continue;
           if (kill(pid, SIGKILL) == 0) ++killed;
         }
       }});
  EXPECT_EQ(killed, 1u);
  EXPECT_EQ(outcome.out, "");
  const auto lines = complete_lines(journal);
  // Must stay an ASSERT, since back() and front() below are undefined on an empty vector.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines.back().at("type"), "run_ended");
  std::uint64_t last_elapsed = 0;
  std::size_t second_samples = 0;
  // A sample cut by the kill has no line feed, so it is not counted here, and the report must
  // leave it out as well.
  for (const json& line : lines) {
    if (line.at("type") == "sample" && line.at("test_index") == 1) {
      ++second_samples;
      last_elapsed = line.at("sample").at("elapsed_ms");
    }
  }

  const Outcome report = run_binary({"report", binary_path(journal), "--html", binary_path(dir.path() / "r.html"),
                                     "--json", binary_path(dir.path() / "r.json")});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out, "");
  const json document = json::parse(file_text(dir.path() / "r.json"));
  EXPECT_EQ(report_schema_problems(file_text(dir.path() / "r.json")), "");
  ASSERT_EQ(document.at("results").size(), 2u);
  EXPECT_EQ(document.at("results")[0].at("status"), "passed");
  const json& interrupted = document.at("results")[1];
  EXPECT_EQ(interrupted.at("status"), "cancelled");
  // With second-test samples at 500 and 1000 ms, for example, the report must hold two samples and
  // give 1000 both as the last sample's time and as the test's own duration.
  EXPECT_EQ(interrupted.at("samples").size(), second_samples);
  EXPECT_EQ(interrupted.at("samples").back().at("elapsed_ms"), last_elapsed);
  EXPECT_EQ(interrupted.at("elapsed_ms"), last_elapsed);
  const std::string page = file_text(dir.path() / "r.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 100);
  EXPECT_NE(page.find("Charge globale"), std::string::npos);
  // Read in the boot that wrote it, the journal tells that only the program was killed. (Under
  // Wine the boot time is the Wine server's start, which need not outlive the run.)
  if (!windows_binary()) {
    EXPECT_TRUE(lines.front().at("boot").is_object()) << lines.front().dump();
    // The page is searched byte for byte, so the typographic apostrophes and the spacing here must
    // match the page's wording exactly.
    EXPECT_NE(page.find("Interrompu brutalement : le programme s’est arrêté pendant ce test ; la machine a continué de "
                        "fonctionner"),
              std::string::npos);
    EXPECT_EQ(page.find("La machine a redémarré"), std::string::npos);
  }
}

TEST(Journal, AFinishedJournalEndsWithItsLastLineAndReportsLikeTheRun) {
  ScratchDirectory dir;
  const auto journal = dir.path() / "j.jsonl";
  const Outcome run = run_binary({"run", "cpu", "--seconds", "1", "--threads", "1", "--journal", binary_path(journal)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(journal_schema_problems(file_text(journal)), "");
  const auto lines = complete_lines(journal);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front().at("type"), "journal");
  EXPECT_EQ(lines.back().at("type"), "run_ended");
  EXPECT_EQ(lines.back().at("exit_status"), 0);

  // Without an output option the report is printed: the run's own rows.
  const Outcome printed = run_binary({"report", binary_path(journal)});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const json from_journal = json::parse(printed.out);
  const json from_run = json::parse(run.out);
  // Only chosen fields of the single result are compared, as parsed values, so key order and
  // layout play no part here.
  EXPECT_EQ(from_journal.at("results")[0].at("status"), from_run.at("results")[0].at("status"));
  EXPECT_EQ(from_journal.at("results")[0].at("verified_work"), from_run.at("results")[0].at("verified_work"));
  EXPECT_EQ(from_journal.at("results")[0].at("samples"), from_run.at("results")[0].at("samples"));
  EXPECT_EQ(from_journal.at("host"), from_run.at("host"));

  // A saved JSON report reads back to the same document.
  write(dir.path() / "saved.json", run.out);
  const Outcome again = run_binary({"report", binary_path(dir.path() / "saved.json")});
  ASSERT_EQ(again.status, 0) << again.err;
  // Unlike the comparison above, this one is on raw text: indentation, key order and the final
  // line feed must all survive the reading back.
  EXPECT_EQ(again.out, run.out);
}

// The part of a page from the first `from` to the next `to`, both included.
std::string part_of(const std::string& page, const std::string& from, const std::string& to) {
  // An empty string means that either marker is missing. Callers must check for it before
  // comparing two pages, or two absent parts would count as equal.
  const auto start = page.find(from);
  if (start == std::string::npos) return "";
  const auto end = page.find(to, start);
  // For page "x<a>b</a>y" with markers "<a>" and "</a>", start is 1 and end is 5, so 5 + 4 - 1 = 8
  // characters are taken: "<a>b</a>".
  return end == std::string::npos ? "" : page.substr(start, end + to.size() - start);
}

// The journal's first line carries the machine's hardware identity as `info --hardware` prints
// it, and the report made from the journal shows the machine exactly as the run's own page.
TEST(Journal, TheFirstLineCarriesTheHardwareAndItsReportShowsItAsTheRunsPage) {
  ScratchDirectory dir;
  const auto journal = dir.path() / "j.jsonl";
  const auto live = dir.path() / "live.html";
  const Outcome run = run_binary({"run", "cpu", "--seconds", "1", "--threads", "1", "--journal", binary_path(journal),
                                  "--html", binary_path(live)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(journal_schema_problems(file_text(journal)), "");
  const auto lines = complete_lines(journal);
  ASSERT_FALSE(lines.empty());
  // Pins the journal's format number, so a change of format has to be made here too.
  EXPECT_EQ(lines.front().at("format_version"), 3);
  ASSERT_TRUE(lines.front().contains("hardware"));
  const Outcome info = run_binary({"info", "--hardware"});
  ASSERT_EQ(info.status, 0) << info.err;
  const json hardware = json::parse(info.out);
  EXPECT_EQ(lines.front().at("hardware").at("source"), hardware.at("source"));
  EXPECT_EQ(lines.front().at("hardware").at("system"), hardware.at("system"));
  EXPECT_EQ(lines.front().at("hardware").at("memory"), hardware.at("memory"));
  // For disks only the number is compared; a difference in their details would not fail this test.
  EXPECT_EQ(lines.front().at("hardware").at("disks").size(), hardware.at("disks").size());
  EXPECT_EQ(hardware_schema_problems({lines.front().at("hardware").dump()}), "");

  const auto from_journal = dir.path() / "from-journal.html";
  const Outcome report = run_binary({"report", binary_path(journal), "--html", binary_path(from_journal)});
  ASSERT_EQ(report.status, 0) << report.err;
  const std::string live_page = file_text(live);
  const std::string journal_page = file_text(from_journal);
  const std::string section = part_of(live_page, "<section class=\"hardware\">", "</section>");
  ASSERT_FALSE(section.empty());
  EXPECT_EQ(part_of(journal_page, "<section class=\"hardware\">", "</section>"), section);
  // This part starts at the heading, inside its section, and runs to the first closing tag after
  // it.
  const std::string machine = part_of(live_page, "<h2 id=\"machine\">", "</section>");
  ASSERT_FALSE(machine.empty());
  EXPECT_EQ(part_of(journal_page, "<h2 id=\"machine\">", "</section>"), machine);
}

TEST(Journal, TheReportCommandRefusesWhatItCannotRead) {
  ScratchDirectory dir;
  const auto journal = dir.path() / "j.jsonl";
  const Outcome run = run_binary({"run", "cpu", "--seconds", "1", "--threads", "1", "--journal", binary_path(journal)});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = file_text(journal);
  // Offset of the first byte after the header line, where the broken line is inserted.
  const std::size_t second = text.find('\n') + 1;
  write(dir.path() / "bad.jsonl", text.substr(0, second) + "{\"type\":\"sample\",oops}\n" + text.substr(second));
  write(dir.path() / "taken.html", "keep");

  const Outcome malformed = run_binary({"report", binary_path(dir.path() / "bad.jsonl"), "--html",
                                        binary_path(dir.path() / "r.html")});
  EXPECT_EQ(malformed.status, 2);
  EXPECT_EQ(malformed.err, "zirtavo-check: " + binary_path(dir.path() / "bad.jsonl") +
                               ": syntax error while parsing object key - unexpected 'o'; expected string literal at line 2 column 18\n")
      << malformed.err;
  // A refused journal must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.html"));

  const Outcome taken = run_binary({"report", binary_path(journal), "--html", binary_path(dir.path() / "taken.html")});
  EXPECT_EQ(taken.status, 2);
  EXPECT_EQ(taken.err, "zirtavo-check: Output already exists: " + binary_path(dir.path() / "taken.html") + "\n");
  // The message alone would not show that the existing file survived, so its content is read back.
  EXPECT_EQ(file_text(dir.path() / "taken.html"), "keep");

  // The journal option follows the same rule as the outputs: a second run naming an existing
  // journal ends with status 2, prints no report and leaves every byte of the first journal in
  // place.
  const Outcome journal_taken =
      run_binary({"run", "cpu", "--seconds", "1", "--journal", binary_path(journal)});
  EXPECT_EQ(journal_taken.status, 2);
  EXPECT_EQ(journal_taken.out, "");
  EXPECT_EQ(file_text(journal), text);
}

}  // namespace
}  // namespace zirtavo::testing
