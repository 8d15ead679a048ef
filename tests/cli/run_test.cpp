/*
 * Drives the run, suite and check commands of the built program and judges them from outside, by
 * exit status, printed text and the files left behind. Most tests give the program a fresh scratch
 * directory, so a listing of its names also shows leftovers. The statuses expected are 0 when the
 * tests passed, 1 when one was unavailable, 2 when a request was refused or an output could not be
 * written, and 130 after an interrupt. Tests that act during a run do so from the while_running
 * callback and take the program's temporary files as the sign that its outputs are reserved.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "run_binary.hpp"
#include "schema_check.hpp"
#include "support/child_output.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

// Splits at line feeds without adding an empty piece for the final one: "a\nb\n" gives a and b.
// Empty lines in the middle are kept, a last line without a line feed still counts, and empty text
// gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(Run, CpuWithEveryOutput) {
  ScratchDirectory dir;
  const Outcome outcome = run_binary({"run", "cpu", "--seconds", "2", "--threads", "1", "--json", "a.json", "--csv",
                                      "a.csv", "--events", "--html", "a.html"},
                                     {.directory = dir.path()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The sorted listing must match exactly, so a temporary file left behind fails as surely as a
  // missing output.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.csv", "a.html", "a.json"}));

  // The saved report is the printed one without its final line feed.
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_EQ(outcome.out.back(), '\n');
  EXPECT_EQ(file_text(dir.path() / "a.json"), outcome.out.substr(0, outcome.out.size() - 1));

  const json report = json::parse(outcome.out);
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["tool_version"], "0.6.2");
  ASSERT_EQ(report["results"].size(), 1u);
  const json& row = report["results"][0];
  EXPECT_EQ(row["status"], "passed");
  EXPECT_EQ(row["work_unit"], "verified_batches");
  EXPECT_EQ(row["actual_threads"], 1);
  EXPECT_GT(row["verified_work"].get<std::uint64_t>(), 0u);
  // The number of samples in the report is the reference for the other outputs: the CSV must have
  // that many rows and standard error that many events.
  const std::size_t samples = row["samples"].size();
  EXPECT_GE(samples, 2u);

  const auto csv = lines(file_text(dir.path() / "a.csv"));
  // One header line and one row for each sample. Fatal, because the first two lines are indexed
  // next.
  ASSERT_EQ(csv.size(), samples + 1);
  EXPECT_EQ(csv[0], "test_index,kind,elapsed_ms,cpu_percent,available_memory_bytes,cpu_temperature_c,verified_work,"
                    "work_unit");
  // A search from the end limited to position 0 is a test for a prefix. The row must start with
  // the test's index, its kind and the same elapsed time as the first sample in the report.
  EXPECT_EQ(csv[1].rfind("0,cpu," + std::to_string(row["samples"][0]["elapsed_ms"].get<std::uint64_t>()) + ",", 0), 0u);

  EXPECT_EQ(SchemaBatch().report(outcome.out).events(outcome.err).problems(), "");

  const auto events = lines(outcome.err);
  // Equal counts mean that standard error carried the sample events and no other line.
  ASSERT_EQ(events.size(), samples);
  for (const auto& line : events) {
    const json event = json::parse(line);
    EXPECT_EQ(event["event"], "sample");
    EXPECT_EQ(event["kind"], "cpu");
    EXPECT_EQ(event["test_index"], 0);
    // Compared as raw text, since parsing would hide the order of the keys, which this line fixes.
    EXPECT_EQ(line.rfind("{\"event\":\"sample\",\"kind\":\"cpu\",\"sample\":{\"available_memory_bytes\":", 0), 0u);
  }

  const std::string page = file_text(dir.path() / "a.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 100);
  EXPECT_NE(page.find("Aucune erreur détectée : le test a réussi"), std::string::npos);
  EXPECT_NE(page.find("Test 1 · Processeur"), std::string::npos);
  EXPECT_NE(page.find(">Charge globale (%)</figcaption>"), std::string::npos);
  // The page's id is the start of the saved JSON report's SHA-256.
  const std::string id = zirtavo::sha256_hex(file_text(dir.path() / "a.json")).substr(0, 12);
  // Twelve hexadecimal digits are the first 6 bytes of the digest. It is computed over the saved
  // file, so hashing the printed text with its line feed would give another value.
  EXPECT_NE(page.find("<dt>Identifiant du rapport</dt><dd>" + id + "</dd>"), std::string::npos) << id;
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

TEST(Run, MemoryWithATinyBuffer) {
  const Outcome outcome = run_binary({"run", "memory", "--seconds", "1", "--mib", "2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Without --events a successful run must leave standard error empty.
  EXPECT_EQ(outcome.err, "");
  const json row = json::parse(outcome.out)["results"][0];
  EXPECT_EQ(row["status"], "passed");
  EXPECT_EQ(row["actual_mib"], 2);
  // A JSON null: the memory test reports no thread count of its own.
  EXPECT_EQ(row["actual_threads"], nullptr);
  // Two MiB are 2097152 bytes, so the verified work must amount to at least the whole buffer once.
  EXPECT_GE(row["verified_work"].get<std::uint64_t>(), 2u * 1048576u);
  EXPECT_EQ(report_schema_problems(outcome.out), "");
}

TEST(Run, UnavailableTestExitsOne) {
  // The parent folder does not exist either, so the storage test cannot prepare its place on disk.
  const Outcome outcome = run_binary({"run", "storage", "--seconds", "1", "--directory", "/nonexistent/zirtavo"});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  const json row = json::parse(outcome.out)["results"][0];
  // An unavailable test still produces a complete row: zero elapsed time, an empty list of samples
  // rather than a missing one, and a reason. The report therefore stays valid against the schema.
  EXPECT_EQ(row["status"], "unavailable");
  EXPECT_EQ(row["elapsed_ms"], 0);
  EXPECT_EQ(row["samples"], json::array());
  EXPECT_FALSE(row["detail"].get<std::string>().empty());
  EXPECT_EQ(report_schema_problems(outcome.out), "");
}

TEST(Run, GpuTestsNeedAHardwareAdapter) {
  // This machine offers Vulkan only through a software rasteriser, which the product never
  // counts as a GPU.
  for (const char* kind : {"vram", "power"}) {
    // Both kinds must end the same way, with the same sentence, because neither can start without
    // an adapter.
    const Outcome outcome = run_binary({"run", kind, "--seconds", "1"});
    EXPECT_EQ(outcome.status, 1) << kind << ": " << outcome.err;
    const json row = json::parse(outcome.out)["results"][0];
    EXPECT_EQ(row["status"], "unavailable") << kind;
    EXPECT_EQ(row["detail"], "Aucun GPU mat\u00e9riel accessible avec Metal, Direct3D 12 ou Vulkan.") << kind;
    // Zero elapsed time shows that the requested second was never spent on testing.
    EXPECT_EQ(row["elapsed_ms"], 0);
  }
}

TEST(Run, ExistingOutputIsRefusedBeforeAnyTest) {
  struct Case {
    const char* option;
    const char* name;
  };
  // Each output option is tried alone, with its own file already present, so one missing check
  // cannot hide behind another.
  for (const Case& entry : {Case{"--json", "r.json"}, Case{"--csv", "r.csv"}, Case{"--html", "r.html"}}) {
    SCOPED_TRACE(entry.option);
    ScratchDirectory dir;
    // Recognisable content, read again after the run to prove that the file was neither emptied
    // nor replaced.
    std::ofstream(dir.path() / entry.name) << "precious";
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = run_binary({"run", "cpu", "--seconds", "30", entry.option, entry.name}, {.directory = dir.path()});
    // The test asked for lasts 30 seconds, so ending within 10, plus Wine's start-up, proves that
    // the refusal came first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10) + startup_allowance());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, std::string("zirtavo-check: Output already exists: ") + entry.name + "\n");
    EXPECT_EQ(file_text(dir.path() / entry.name), "precious");
    // Nothing but the original file may remain, so a refused run must not leave a temporary file
    // either.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{entry.name}));
  }
}

TEST(Run, SamePathForTwoOutputs) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // The two paths of each pair name the same file in different spellings: a doubled slash, a dot
  // component, a trailing slash. Comparing the texts alone would miss them. The last pair gives
  // HTML first, yet the message keeps the order CSV then HTML.
  const std::vector<Case> cases = {
      {{"--json", "out/r.json", "--csv", "out//r.json"}, "JSON and CSV must use distinct paths"},
      {{"--json", "a/r.x", "--html", "a/./r.x"}, "JSON and HTML must use distinct paths"},
      {{"--html", "out/r.x/", "--csv", "out/r.x"}, "CSV and HTML must use distinct paths"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.message);
    ScratchDirectory dir;
    std::vector<std::string> arguments = {"run", "cpu", "--seconds", "1"};
    arguments.insert(arguments.end(), entry.options.begin(), entry.options.end());
    const Outcome outcome = run_binary(arguments, {.directory = dir.path()});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, std::string("zirtavo-check: ") + entry.message + "\n");
    // The folders named in the options do not exist, yet the complaint is about equal paths, and
    // no folder was created. The comparison therefore comes before any access to the destinations.
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST(Run, MissingOutputDirectoryFailsBeforeAnyTest) {
  ScratchDirectory dir;
  const Outcome outcome = run_binary({"run", "cpu", "--seconds", "30", "--csv", "missing/r.csv"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  // No report was printed, so the error ended the command before there was a result to show.
  EXPECT_EQ(outcome.out, "");
  // Only the beginning is compared, because the temporary file's name continues with a part the
  // test does not know. The message also shows that this file is made in the destination's own
  // folder.
  EXPECT_EQ(outcome.err.rfind(os_text("zirtavo-check: No such file or directory at path \"missing/.tmp",
                                      "zirtavo-check: Path not found. at path \"missing\\\\.tmp"),
                              0),
            0u)
      << outcome.err;
}

TEST(Run, DestinationThatAppearsDuringTheRunIsNotOverwritten) {
  ScratchDirectory dir;
  // The test writes through the full path, while the program is given the bare name and resolves
  // it in its working directory.
  const auto destination = dir.path() / "r.json";
  const Outcome outcome = run_binary({"run", "cpu", "--seconds", "2", "--threads", "1", "--json", "r.json"},
                                     {.directory = dir.path(), .while_running = [&](pid_t child) {
                                        // Once the output is reserved (its temporary file exists), the
                                        // destination's own check is behind us.
                                        EXPECT_TRUE(dir.holds_temporary_files(child, 1));
                                        // From this moment the name is taken, and the program can
                                        // find that out only when it saves at the end of the run.
                                        std::ofstream(destination) << "arrived first";
                                      }});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "zirtavo-check: Could not save r.json: " + os_text("File exists", "File already exists.") + "\n");
  // The report was printed before the save was tried.
  EXPECT_EQ(json::parse(outcome.out)["results"][0]["status"], "passed");
  // The late file keeps its content, and the listing that follows shows that the unsaved report
  // left no temporary file behind.
  EXPECT_EQ(file_text(destination), "arrived first");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"r.json"}));
}

// A report that cannot be printed (its reader went away, the console closed, a full device)
// still has every requested file saved whole; then the printing's error ends the command.
TEST(Run, AReportThatCannotBePrintedStillSavesItsFiles) {
  struct Case {
    std::string name;
    RunOptions options;
    std::string error;
  };
  // Windows has no broken-pipe error number: its C runtime reports the failed write as EINVAL.
  const Case cases[] = {
      {"reader gone, broken pipes ignored", {.closed_pipe_output = true, .sigpipe_ignored = true},
       os_text("Broken pipe", "Invalid argument")},
      {"reader gone, broken pipes not ignored", {.closed_pipe_output = true},
       os_text("Broken pipe", "Invalid argument")},
      {"standard output closed", {.closed_standard_output = true}, os_text("Bad file descriptor", "Bad file descriptor")},
      {"full device", {.standard_output = "/dev/full"}, os_text("No space left on device", "No space left on device")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (windows_binary() && c.options.closed_standard_output) continue;  // Wine opens a console of its own
    ScratchDirectory dir;
    // The case is constant and shared by the table, so a copy receives this round's scratch
    // directory.
    RunOptions options = c.options;
    options.directory = dir.path();
    const Outcome outcome = run_binary({"run", "cpu", "--seconds", "1", "--threads", "1", "--json", "r.json", "--csv",
                                        "r.csv", "--html", "r.html"},
                                       options);
    EXPECT_EQ(outcome.status, 2);
    // The whole of standard error is compared: the failed printing is reported once, and the saves
    // add no message of their own.
    EXPECT_EQ(outcome.err, "zirtavo-check: " + c.error + "\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"r.csv", "r.html", "r.json"}));
    const auto report = nlohmann::json::parse(file_text(dir.path() / "r.json"));
    EXPECT_EQ(report["results"][0]["status"], "passed");
    // The closing tag stands at the end of the page, so finding it shows that the file was not cut
    // short.
    EXPECT_NE(file_text(dir.path() / "r.html").find("</html>"), std::string::npos);
  }
}

TEST(Suite, InvalidSecondTestRunsNothing) {
  ScratchDirectory dir;
  // The first entry is valid and the second has a duration of zero. The fault sits in the second
  // on purpose: the whole profile has to be checked before the first test may start.
  std::ofstream(dir.path() / "p.json") << R"([{"kind":"cpu","seconds":1},{"kind":"memory","seconds":0}])";
  const Outcome outcome = run_binary({"suite", "p.json", "--json", "r.json", "--csv", "r.csv"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "zirtavo-check: Test duration must be between 1 and 86400 seconds\n");
  // The profile is still alone in the folder, so neither output was created for a suite that was
  // refused.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.json"}));
}

TEST(Suite, ProfileErrorsUseTheErrorLine) {
  ScratchDirectory dir;
  // An empty list is valid JSON but has fewer than the one test required, so the refusal comes
  // from the rules and not from the parser.
  std::ofstream(dir.path() / "empty.json") << "[]";
  Outcome outcome = run_binary({"suite", "empty.json"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "zirtavo-check: A suite must contain between 1 and 256 tests\n");
  outcome = run_binary({"suite", "absent.json"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  // A profile that cannot be read is named first, followed by the system's own words.
  EXPECT_EQ(outcome.err, "zirtavo-check: absent.json: " + os_text("No such file or directory", "File not found.") + "\n");
}

TEST(Suite, InterruptDuringTheSecondTest) {
  ScratchDirectory dir;
  // One second lets the first test finish, while the 30 seconds of the second leave room to
  // interrupt it. The third must never start.
  std::ofstream(dir.path() / "p.json") << R"([{"kind":"cpu","seconds":1,"threads":1},
    {"kind":"cpu","seconds":30,"threads":1},{"kind":"memory","seconds":30,"mib":1}])";
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = run_binary({"suite", "p.json", "--json", "r.json", "--csv", "r.csv", "--html", "r.html",
                                      "--events"},
                                     {.directory = dir.path(), .while_running = [&](pid_t child) {
                                        // The outputs' temporary files are made once Ctrl-C is
                                        // handled, just before the first test starts.
                                        EXPECT_TRUE(dir.holds_temporary_files(child, 3)) << dir.names().size();
                                        // Interrupted at the first sample of the second test.
                                        EXPECT_TRUE(error_output_shows(child, "\"test_index\":1}",
                                                                       std::chrono::seconds(20)));
                                        // No wait for a signal handler is needed here: the
                                        // temporary files seen above are created only once Ctrl-C
                                        // is handled.
                                        interrupt(child);
                                      }});
  // The second test alone would last 30 seconds, so ending within 20 proves that the interrupt cut
  // it short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20) + startup_allowance());
  EXPECT_EQ(outcome.status, 130) << outcome.err;
  // Standard error holds the sample lines of the first two tests and nothing else.
  const auto events = lines(outcome.err);
  ASSERT_FALSE(events.empty());
  for (const auto& line : events) {
    EXPECT_EQ(line.rfind("{\"event\":\"sample\",\"kind\":\"cpu\",", 0), 0u) << line;
    // The test's index closes each event line, so the ending tells which test a sample came from.
    // An index of 2 would mean that the third test had started.
    const bool first_two = line.ends_with(",\"test_index\":0}") || line.ends_with(",\"test_index\":1}");
    EXPECT_TRUE(first_two) << line;
  }
  const json report = json::parse(outcome.out);
  // The interrupted test has a row of its own, and the one never started has none. Fatal, because
  // both rows are indexed below.
  ASSERT_EQ(report["results"].size(), 2u);
  EXPECT_EQ(report["results"][0]["status"], "passed");
  EXPECT_EQ(report["results"][1]["status"], "cancelled");
  EXPECT_EQ(report_schema_problems(outcome.out), "");
  // Even after an interrupt, the saved report must be the printed one without its final line feed.
  EXPECT_EQ(file_text(dir.path() / "r.json"), outcome.out.substr(0, outcome.out.size() - 1));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.json", "r.csv", "r.html", "r.json"}));
  const std::string page = file_text(dir.path() / "r.html");
  EXPECT_NE(page.find("Vérification arrêtée"), std::string::npos);
  EXPECT_NE(page.find("Test 2 · Processeur"), std::string::npos);
  // The stopped test says who stopped it; the test after it is listed as not run.
  EXPECT_NE(page.find("Arrêté par l’utilisateur (Ctrl\u2011C)"), std::string::npos);
  // The report has no row for the third test, but the page still has to mention it.
  EXPECT_NE(page.find("Non exécuté"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

TEST(Suite, AnUnavailableTestEndsTheListWithBothFilesSaved) {
  // A storage test in a folder that does not exist (beside the profile, in the command's folder)
  // is unavailable on any machine: the suite stops after it, and the third test gets no row.
  ScratchDirectory dir;
  // Each inner list of pairs becomes a JSON object. The first test must pass so that its row and
  // samples can be told from those of the unavailable one.
  const json profile = json::array({{{"kind", "cpu"}, {"seconds", 1}, {"threads", 1}},
                                    {{"kind", "storage"}, {"seconds", 1}, {"mib", 1}, {"directory", "missing"}},
                                    {{"kind", "cpu"}, {"seconds", 1}, {"threads", 1}}});
  std::ofstream(dir.path() / "p.json") << profile.dump();
  const Outcome outcome = run_binary({"suite", "p.json", "--json", "r.json", "--csv", "r.csv"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const json report = json::parse(outcome.out);
  // Two rows out of three tests: the unavailable one is reported, and the suite stops there.
  ASSERT_EQ(report["results"].size(), 2u) << outcome.out;
  EXPECT_EQ(report["results"][0]["status"], "passed");
  EXPECT_EQ(report["results"][1]["configuration"]["kind"], "storage");
  EXPECT_EQ(report["results"][1]["status"], "unavailable");
  // It says why, in the system's words.
  ASSERT_TRUE(report["results"][1]["detail"].is_string()) << outcome.out;
  EXPECT_FALSE(report["results"][1]["detail"].get<std::string>().empty());
  EXPECT_EQ(file_text(dir.path() / "r.json"), outcome.out.substr(0, outcome.out.size() - 1));
  // The CSV holds the samples of the first test only: the second one never ran.
  const auto csv = lines(file_text(dir.path() / "r.csv"));
  // The header and at least one sample; without a sample row the loop below would prove nothing.
  ASSERT_GE(csv.size(), 2u);
  // Starts at 1 to pass over the header. Each remaining row must begin with index 0 and kind cpu,
  // the first test's.
  for (std::size_t i = 1; i < csv.size(); ++i) {
    if (!csv[i].empty()) {
      EXPECT_EQ(csv[i].rfind("0,cpu,", 0), 0u) << csv[i];
    }
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.json", "r.csv", "r.json"}));
}

TEST(Check, RunsThePlanWithoutAGpu) {
  ScratchDirectory dir;
  const Outcome outcome = run_binary({"check", "--json", "check.json", "--html", "check.html"}, {.directory = dir.path()});
  // The report is read before the exit status is looked at, because the status expected differs
  // between Linux and Wine.
  const json report = json::parse(outcome.out);
  EXPECT_EQ(report_schema_problems(outcome.out), "");
  // A copy, since the row of the GPU test is removed from it under Wine.
  json results = report["results"];
  // This machine has no display adapter: cpu, memory and storage, 5 s each. Wine shows one
  // adapter, but Vulkan there has at most the software driver, which the product never uses:
  // the GPU test ends at preparation as unavailable.
  ASSERT_EQ(results.size(), report["host"]["graphics_adapters"].empty() ? 3u : 4u);
  if (windows_binary()) {
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[3]["configuration"]["kind"], "vram");
    EXPECT_EQ(results[3]["status"], "unavailable");
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    // With this row gone, the checks below apply unchanged to both systems. It is the last one, so
    // the other indexes do not move.
    results.erase(3);
  }
  EXPECT_EQ(results[0]["configuration"]["kind"], "cpu");
  EXPECT_EQ(results[1]["configuration"]["kind"], "memory");
  EXPECT_EQ(results[2]["configuration"]["kind"], "storage");
  // The size asked for and the size really used are separate fields, and both must be 32 MiB.
  EXPECT_EQ(results[2]["configuration"]["mib"], 32);
  EXPECT_EQ(results[2]["actual_mib"], 32);
  for (const auto& row : results) EXPECT_EQ(row["status"], "passed") << row.dump();
  if (!windows_binary()) {
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"check.html", "check.json"}));
  const std::string page = file_text(dir.path() / "check.html");
  // Storage is the third row of the report, so its heading on the page carries the number 3.
  EXPECT_NE(page.find("Test 3 · Stockage"), std::string::npos);
}

}  // namespace
}  // namespace zirtavo::testing
