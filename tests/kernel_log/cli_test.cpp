// End to end through the built program: a run during which the test writes a machine-check
// line and an EDAC line into the machine's kernel log shows both, attributed, in the HTML report
// and the journal (a line per event, kept when the machine stops before the test's end), the
// rows still passed and the verdict amber.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/run_binary.hpp"
#include "cli/schema_check.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

void write_kernel_log(const std::string& line) {
  const int fd = ::open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string record = "<4>" + line + "\n";
  ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  ::close(fd);
}

TEST(HardwareErrorsCli, LinesLoggedDuringARunShowAttributedInTheReportAndTheJournal) {
  SKIP_UNDER_WINE("the Windows build reads the System event log, not the kernel log");
  ASSERT_EQ(geteuid(), 0u) << "writing to the kernel log needs root";
  ScratchDirectory dir;
  const auto journal = dir.path() / "j.jsonl";
  const auto page_path = dir.path() / "a.html";
  RunOptions options;
  options.while_running = [&](pid_t) {
    // The watch starts with the test, before its first sample: wait for that sample's line.
    ASSERT_TRUE(wait_until([&] { return file_text(journal).find("\"type\":\"sample\"") != std::string::npos; },
                           std::chrono::seconds(20)))
        << file_text(journal);
    write_kernel_log("mce: [Hardware Error]: CPU 2: Machine Check: 0 Bank 7: cc00008000010090");
    write_kernel_log("mce: [Hardware Error]: PROCESSOR 0:906ea TIME 1559210000 SOCKET 0 APIC 4 microcode b4");
    write_kernel_log(
        "EDAC MC0: 1 CE memory read error on DIMM_A1 (channel:0 slot:0 page:0x4a9c2 offset:0x800 grain:32 "
        "syndrome:0x0)");
  };
  const Outcome run = run_binary({"run", "cpu", "--seconds", "3", "--threads", "1", "--journal", binary_path(journal),
                                  "--html", binary_path(page_path)},
                                 options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json::parse(run.out).at("results")[0].at("status"), "passed");
  EXPECT_EQ(run.out.find("hardware"), std::string::npos) << "the JSON report stays as specified";

  const std::string page = file_text(page_path);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page, found,
                                std::regex("<p class=\"verdict warned\">R\u00e9ussi, mais le mat\u00e9riel a "
                                           "signal\u00e9 ([0-9]+)\u00a0erreurs corrig\u00e9es pendant le test</p>")))
      << page.substr(page.find("<header>"), 500);
  EXPECT_GE(std::stoi(found[1]), 2);
  EXPECT_NE(page.find("processeur 2, APIC 4, banc 7"), std::string::npos);
  EXPECT_NE(page.find("module DIMM_A1, contr\u00f4leur mc0"), std::string::npos);
  EXPECT_NE(page.find("journal du noyau surveill\u00e9"), std::string::npos);

  const std::string lines = file_text(journal);
  EXPECT_EQ(journal_schema_problems(lines), "");
  EXPECT_NE(lines.find("CPU 2: Machine Check: 0 Bank 7: cc00008000010090"), std::string::npos);
  EXPECT_NE(lines.find("\"memory_module\":\"DIMM_A1\""), std::string::npos);

  // Each event has its own line, forced to the disk as soon as a sample saw it, before the
  // test's end.
  const auto first_error = lines.find("{\"type\":\"hardware_error\"");
  ASSERT_NE(first_error, std::string::npos);
  EXPECT_LT(first_error, lines.find("{\"type\":\"test_ended\""));

  // A machine that stops after them: the journal without its last lines still tells them.
  const auto cut = dir.path() / "cut.jsonl";
  {
    const auto test_end = lines.find("{\"type\":\"test_ended\"");
    std::ofstream(cut) << lines.substr(0, test_end);
  }
  const auto cut_page = dir.path() / "cut.html";
  const Outcome abrupt = run_binary({"report", binary_path(cut), "--html", binary_path(cut_page)});
  ASSERT_EQ(abrupt.status, 0) << abrupt.err;
  const std::string after_crash = file_text(cut_page);
  EXPECT_NE(after_crash.find("verdict abrupt"), std::string::npos);
  EXPECT_NE(after_crash.find("Le mat\u00e9riel a signal\u00e9 "), std::string::npos);
  EXPECT_NE(after_crash.find("processeur 2, APIC 4, banc 7"), std::string::npos);

  // The journal's report reads them back: the same amber verdict.
  const auto again = dir.path() / "again.html";
  const Outcome report = run_binary({"report", binary_path(journal), "--html", binary_path(again)});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(file_text(again).find(found[0].str()), std::string::npos);
}

}  // namespace
}  // namespace zirtavo::testing
