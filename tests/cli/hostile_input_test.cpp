// The command line against hostile input and ends: forged error lines, NUL bytes and deep
// nesting in profiles, outputs that could never be saved, and termination signals.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "schema_check.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

TEST(HostileInput, ErrorsFromInputAreAlwaysOneEscapedLine) {
  ScratchDirectory dir;
  const struct {
    std::string profile;
    std::string error;
  } cases[] = {
      {R"([{"kind":"cpu\nzirtavo-check: fake second line","seconds":1}])",
       "zirtavo-check: unknown variant `cpu\\nzirtavo-check: fake second line`, expected one of `cpu`, `cpu_ram`, "
       "`linpack`, `memory`, `vram`, `storage`, `power` at line 1 column 47\n"},
      {R"([{"kind":"cpu","seconds":1,"\u001b[2J\r":1}])",
       "zirtavo-check: unknown field `\\u001b[2J\\r`, expected one of `kind`, `seconds`, `threads`, `mib`, "
       "`directory`, `max_temp_c` at line 1 column 40\n"},
      {"[{\"kind\":\"\xC2\x9B" "31m\",\"seconds\":1}]",
       "zirtavo-check: unknown variant `\\u009b31m`, expected one of `cpu`, `cpu_ram`, `linpack`, `memory`, `vram`, "
       "`storage`, `power` at line 1 column 16\n"},
  };
  for (const auto& c : cases) {
    write(dir.path() / "p.json", c.profile);
    const Outcome outcome = run_binary({"suite", "p.json"}, {.directory = dir.path()});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.error);
    EXPECT_EQ(line_count(outcome.err), 1u);
  }
  // A path typed with control characters and invalid UTF-8. Windows refuses such a name
  // outright rather than looking for it.
  const Outcome outcome = run_binary({"suite", "a\nzirtavo-check: b\x1b\xE2\x82.json"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "zirtavo-check: a\\nzirtavo-check: b\\u001b\xEF\xBF\xBD.json: " +
                             os_text("No such file or directory", "Invalid name.") + "\n");
  EXPECT_EQ(line_count(outcome.err), 1u);
}

TEST(HostileInput, ParserMessagesAreOneEscapedLineToo) {
  const Outcome outcome = run_binary({"run", "cpu\n\x1b[2Jx"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("cpu\\n\\u001b[2Jx"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome.err;
}

TEST(HostileInput, ProfileWithANulByteRunsNothing) {
  ScratchDirectory dir;
  write(dir.path() / "p.json", std::string("[{\"kind\":\"cpu\",\"seconds\":1}]\0garbage", 37));
  const Outcome outcome = run_binary({"suite", "p.json"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "zirtavo-check: syntax error while parsing value - a NUL byte is not accepted at line 1 column 29\n");
}

TEST(HostileInput, DeeplyNestedProfileIsRefusedNotACrash) {
  ScratchDirectory dir;
  write(dir.path() / "p.json", std::string(400000, '['));
  const Outcome outcome = run_binary({"suite", "p.json"}, {.directory = dir.path()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "zirtavo-check: nesting deeper than 64 levels is not accepted at line 1 column 65\n");
}

TEST(HostileInput, OutputsThatCouldNeverBeSavedStopTheRunBeforeAnyTest) {
  ScratchDirectory dir;
  const std::string long_name(256, 'r');
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"run", "cpu", "--seconds", "30", "--json", ""}, "zirtavo-check: An output path cannot be empty\n"},
      {{"run", "cpu", "--seconds", "30", "--csv", ""}, "zirtavo-check: An output path cannot be empty\n"},
      {{"check", "--json", long_name}, "zirtavo-check: " + os_text("File name too long", "File name is too long.") + " at path \"" + long_name + "\"\n"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = run_binary(c.arguments, {.directory = dir.path()});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.error);
    EXPECT_TRUE(dir.names().empty());
  }
}

// Stops a storage test with the signal the way Ctrl-C does: the report is printed and saved,
// the hidden test file and the temporary output files are deleted, and the status tells which
// signal it was.
void expect_signal_stops_a_storage_run(int signal_number, int status) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir.path() / "disk");
  const Outcome outcome =
      run_binary({"run", "storage", "--seconds", "30", "--mib", "8", "--directory", "disk", "--json", "r.json",
                  "--csv", "r.csv"},
                 {.directory = dir.path(), .while_running = [&](pid_t child) {
                    // The handler is in place before the outputs' temporary files exist, and
                    // through Wine that is the only sign of it.
                    EXPECT_TRUE(dir.holds_temporary_files(child, 3)) << dir.names().size();
                    signal_when_handled(child, signal_number);
                  }});
  EXPECT_EQ(outcome.status, status) << strsignal(signal_number) << ": " << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ASSERT_FALSE(outcome.out.empty()) << strsignal(signal_number);
  EXPECT_EQ(json::parse(outcome.out)["results"][0]["status"], "cancelled");
  EXPECT_EQ(report_schema_problems(outcome.out), "");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"disk", "r.csv", "r.json"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "disk")) << strsignal(signal_number);
}

TEST(HostileInput, TerminationSignalsStopTheRunAndCleanUp) {
  SKIP_UNDER_WINE("SIGTERM, SIGHUP and SIGQUIT are POSIX signals with no Windows counterpart: Wine ends the program without any console event");
  const struct {
    int signal_number;
    int status;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
  for (const auto& c : cases) expect_signal_stops_a_storage_run(c.signal_number, c.status);
}

TEST(HostileInput, CtrlCStopsTheRunAndCleansUp) { expect_signal_stops_a_storage_run(SIGINT, 130); }

// Waits (at most 20 s) until `dir` holds exactly `expected`: files of a killed Windows process
// go when the Wine server has closed its handles, a moment after the process itself.
bool settles_to(const ScratchDirectory& dir, const std::vector<std::string>& expected) {
  return wait_until([&] { return dir.tree() == expected; }, std::chrono::seconds(20), std::chrono::milliseconds(20));
}

// Killed outright, with no chance to clean up (SIGKILL to the program's own process), a storage
// run with both outputs requested leaves neither the test file nor the outputs' temporary
// files; the same run left to finish leaves exactly its two outputs.
TEST(HostileInput, ARunKilledOutrightLeavesNothingBehind) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir.path() / "disk");
  std::filesystem::create_directory(dir.path() / "out");
  // The outputs' absolute paths hold the scratch folder's unique name, by which the program's
  // process is found (through Wine it runs under the console helper, in a process of its own).
  const std::string unique = dir.path().filename().string();
  const auto arguments = [&](const char* seconds, const char* mib) {
    return std::vector<std::string>{"run",        "storage", "--seconds", seconds, "--mib", mib, "--directory", "disk",
                                    "--json",     binary_path(dir.path() / "out" / "r.json"),
                                    "--csv",      binary_path(dir.path() / "out" / "r.csv")};
  };
  std::size_t killed = 0;
  const Outcome outcome =
      run_binary(arguments("30", "8"), {.directory = dir.path(), .while_running = [&](pid_t child) {
                                     // The test file and both outputs' temporary files are open.
                                     EXPECT_TRUE(dir.holds_temporary_files(child, 3)) << dir.tree().size();
                                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                     for (const pid_t pid : processes_with_argument(unique)) {
                                       // Through Wine the test's own child is the console helper.
                                       if (windows_binary() && pid == child) continue;
                                       if (kill(pid, SIGKILL) == 0) ++killed;
                                     }
                                   }});
  EXPECT_EQ(killed, 1u);
  if (!windows_binary()) {
    EXPECT_EQ(outcome.status, 128 + SIGKILL);
  }
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(settles_to(dir, {"disk", "out"})) << ::testing::PrintToString(dir.tree());

  const Outcome finished = run_binary(arguments("1", "1"), {.directory = dir.path()});
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(dir.tree(), (std::vector<std::string>{"disk", "out", "out/r.csv", "out/r.json"}));
  EXPECT_EQ(file_text(dir.path() / "out" / "r.json") + "\n", finished.out);
}

}  // namespace
}  // namespace zirtavo::testing
