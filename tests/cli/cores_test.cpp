// `cores` as a user runs it: one chosen core tested alone on its pinned processor, usage errors,
// and the document against its schema.

#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "schema_check.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

// Ties the slot to the topology of the same document, so it needs no knowledge of the host's
// processor numbering, but the host must have a core 1.
TEST(CoresCommand, OneChosenCoreIsTestedAloneOnItsPinnedProcessor) {
  ScratchDirectory dir;
  const Outcome outcome = run_binary(
      {"cores", "--seconds", "1", "--cores", "1", "--workload", "cpu", "--json", "c.json"}, {.directory = dir.path()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(SchemaBatch().cores(outcome.out).problems(), "");
  // The file holds the same document as standard output without its final character, so that
  // character is cut off before comparing.
  EXPECT_EQ(file_text(dir.path() / "c.json"), outcome.out.substr(0, outcome.out.size() - 1));
  const json document = json::parse(outcome.out);
  ASSERT_EQ(document["slots"].size(), 1u);
  const json& slot = document["slots"][0];
  EXPECT_EQ(slot["core"], 1);
  EXPECT_EQ(slot["verdict"], "passed");
  // The core's first logical processor, and the worker was seen there and nowhere else.
  EXPECT_EQ(slot["pinned_processors"], json::array({document["topology"]["cores"][1]["logical_processors"][0]}));
  EXPECT_EQ(slot["observed_processors"], slot["pinned_processors"]);
  EXPECT_GT(slot["parts"][0]["result"]["verified_work"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(document["failures"], json::array());
  EXPECT_EQ(document["exit_status"], 0);
}

// Parses only lines already ended by a newline. The journal is read while the program is still
// writing it, and a half-written tail would make json::parse throw: a text of one full line plus
// the start of a second gives one element.
std::vector<json> complete_lines(const std::filesystem::path& path) {
  std::vector<json> lines;
  const std::string text = file_text(path);
  std::size_t start = 0;
  // The step moves start past the newline before searching again. For "{}\n[]\n", end is 2 and the
  // first piece is (0, 2); then start becomes 3, end 5, and the second piece is (3, 2).
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1)) {
    lines.push_back(json::parse(text.substr(start, end - start)));
  }
  return lines;
}

// The machine stops (SIGKILL) while the third core is under load: the journal's report names
// that core and its logical processors as the one under load.
TEST(CoresCommand, AJournalCutDuringTheThirdSlotNamesTheCoreUnderLoad) {
  ScratchDirectory dir;
  const auto journal = dir.path() / "j.jsonl";
  // The scratch folder's name is part of the journal path given to the program, which lets the
  // kill below pick out this run's processes by their arguments.
  const std::string unique = dir.path().filename().string();
  std::size_t killed = 0;
  json third;
  const Outcome outcome = run_binary(
      {"cores", "--seconds", "3", "--workload", "cpu", "--order", "sequential", "--cores", "0-3", "--journal",
       binary_path(journal)},
      {.directory = dir.path(), .while_running = [&](pid_t child) {
         // The third slot has started and its test has sampled once.
         const auto loaded = [&] {
           // Each poll reads the journal again from its beginning, so the count restarts at zero
           // with it.
           std::size_t slots = 0;
           for (const json& line : complete_lines(journal)) {
             // The count goes up only on core_started lines, as && stops at any other type.
             // Samples of the first two slots are passed over because slots is still below 3 when
             // they are read.
             if (line.at("type") == "core_started" && ++slots == 3) third = line;
             if (slots == 3 && line.at("type") == "sample") return true;
           }
           return false;
         };
         // A failed ASSERT leaves only this lambda: nothing is killed, the program runs on, and
         // the check on killed fails as well.
         ASSERT_TRUE(wait_until(loaded, std::chrono::seconds(60) + startup_allowance(), std::chrono::milliseconds(50)))
             << file_text(journal);
         for (const pid_t pid : processes_with_argument(unique)) {
           // With the Windows binary the directly started child is not signalled or counted, which
           // keeps the expected count at one for both builds.
           if (windows_binary() && pid == child) continue;
           if (kill(pid, SIGKILL) == 0) ++killed;
         }
       }});
  EXPECT_EQ(killed, 1u);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(SchemaBatch().journal(file_text(journal)).problems(), "");
  // third stays null if no third slot was seen, and at() on a null value would throw.
  ASSERT_TRUE(third.is_object());
  const std::size_t core = third.at("core");
  // Cores 0-3 in sequential order make the third slot core 2.
  EXPECT_EQ(core, 2u);
  const std::vector<std::uint32_t> processors = third.at("logical_processors");

  const Outcome report = run_binary({"report", binary_path(journal), "--html", binary_path(dir.path() / "r.html")});
  ASSERT_EQ(report.status, 0) << report.err;
  std::string expected = "Arrêt pendant le test du cœur 2 (processeur";
  expected += processors.size() == 1 ? " logique " : "s logiques ";
  for (std::size_t i = 0; i < processors.size(); ++i) {
    // The last number is joined with " et ", earlier ones with a comma: processors 2 and 6 give "2
    // et 6", while 2, 6 and 10 give "2, 6 et 10".
    if (i > 0) expected += i + 1 == processors.size() ? " et " : ", ";
    expected += std::to_string(processors[i]);
  }
  expected += ")";
  const std::string page = file_text(dir.path() / "r.html");
  EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page.substr(0, 4000);
}

TEST(CoresCommand, ThePrintableReportCarriesTheCoresSection) {
  ScratchDirectory dir;
  const Outcome outcome =
      run_binary({"cores", "--seconds", "1", "--cores", "0", "--html", "c.html"}, {.directory = dir.path()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string page = file_text(dir.path() / "c.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 100);
  EXPECT_NE(page.find("<h2 id=\"cores\">Test cœur par cœur</h2>"), std::string::npos);
  EXPECT_NE(page.find("Aucun cœur en erreur."), std::string::npos);
  EXPECT_NE(page.find("Test cœur par cœur (ligne de commande)"), std::string::npos);
}

TEST(CoresCommand, UsageErrorsEndWithStatusTwoAndPrintNoDocument) {
  // The value at fault comes last in each case, so arguments.back() identifies it in a failure
  // message.
  const std::vector<std::vector<std::string>> cases = {
      {"cores", "--threads", "3"},   {"cores", "--workload", "memory"}, {"cores", "--cores", "100000"},
      {"cores", "--cores", "a"},     {"cores", "--cores", "2-1"},       {"cores", "--seconds", "0"},
      {"cores", "--rounds", "0"},    {"cores", "--order", "random"},    {"cores", "--max-temp", "hot"},
      {"cores", "--max-temp", "-5"}, {"cores", "--seconds", "-1"},
  };
  for (const auto& arguments : cases) {
    const Outcome outcome = run_binary(arguments);
    EXPECT_EQ(outcome.status, 2) << arguments.back() << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << arguments.back();
    EXPECT_NE(outcome.err, "") << arguments.back();
  }
}

TEST(CoresCommand, AnExistingJsonFileIsRefusedBeforeAnyCoreRuns) {
  ScratchDirectory dir;
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // program starts.
  std::ofstream(dir.path() / "c.json") << "kept";
  const Outcome outcome = run_binary({"cores", "--seconds", "1", "--json", "c.json"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("Output already exists"), std::string::npos) << outcome.err;
  // Unchanged content shows that the refusal neither truncated nor replaced the file.
  EXPECT_EQ(file_text(dir.path() / "c.json"), "kept");
}

TEST(CoresCommand, TheHelpNamesTheCommand) {
  const Outcome outcome = run_binary({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Load one physical core at a time to find the core that computes wrongly"),
            std::string::npos)
      << outcome.out;
}

}  // namespace
}  // namespace zirtavo::testing
