// The errors the hardware reports itself, end to end: a run during which the test writes a
// machine-check line and an EDAC line into the machine's kernel log (as root) shows both,
// attributed, in the HTML report and the journal, with the rows still passed and the verdict
// amber; with the kernel log restricted, the program run as nobody says it is not readable;
// through Wine, the event log is named as unavailable and the run goes on as usual.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/run_binary.hpp"
#include "cli/schema_check.hpp"
#include "support/fixture_tree.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::testing {
namespace {

using nlohmann::json;

// Runs the program as the user nobody (65534) through setpriv, and waits for it.
int run_as_nobody(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<std::string> all = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZIRTAVO_BINARY_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& each : all) argv.push_back(each.data());
    argv.push_back(nullptr);
    execv("/usr/bin/setpriv", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HardwareErrorsCli, AsNobodyWithTheKernelLogRestrictedTheReportSaysItIsNotReadable) {
  SKIP_UNDER_WINE("the kernel log is Linux's");
  // CI and the team's machines run as root with util-linux: without them this proves nothing, so
  // it fails rather than passing unseen.
  ASSERT_EQ(geteuid(), 0u) << "this test drops privileges to the user nobody and needs root";
  ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) is missing";
  int previous = 1;
  std::ifstream("/proc/sys/kernel/dmesg_restrict") >> previous;
  std::ofstream("/proc/sys/kernel/dmesg_restrict") << "1\n";
  struct Restore {
    int value;
    ~Restore() { std::ofstream("/proc/sys/kernel/dmesg_restrict") << value << "\n"; }
  } restore{previous};
  int now = 0;
  std::ifstream("/proc/sys/kernel/dmesg_restrict") >> now;
  ASSERT_EQ(now, 1) << "dmesg_restrict could not be set";

  ScratchDirectory dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const auto page_path = dir.path() / "nobody.html";
  ASSERT_EQ(run_as_nobody({"run", "cpu", "--seconds", "1", "--threads", "1", "--html", page_path.string()}), 0);
  const std::string page = file_text(page_path);
  EXPECT_NE(page.find("journal du noyau non surveill\u00e9 (journal du noyau r\u00e9serv\u00e9 \u00e0 "
                      "l&#39;administrateur)"),
            std::string::npos)
      << page.substr(page.find("<dl>"), 1200);
}

// Starts the program in a private mount namespace in which the fixture tree's EDAC controllers
// and PCI devices stand at /sys/devices/system/edac and /sys/bus/pci/devices (the rest of
// /sys/devices/system kept as it is), with its standard output in `out`. Returns the child.
pid_t start_over_counters(const std::filesystem::path& tree, const std::filesystem::path& scratch,
                          const std::vector<std::string>& arguments, const std::filesystem::path& out) {
  const pid_t child = fork();
  if (child != 0) return child;
  const auto fail = [](int code) { _exit(code); };
  if (unshare(CLONE_NEWNS) != 0) fail(90);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(91);
  // /sys/devices/system has no edac folder here, and sysfs takes no new one: a tmpfs in its
  // place holds the real entries, bound back one by one, and the fixture's.
  const auto original = scratch / "system";
  std::filesystem::create_directories(original);
  if (mount("/sys/devices/system", original.c_str(), nullptr, MS_BIND, nullptr) != 0) fail(92);
  if (mount("tmpfs", "/sys/devices/system", "tmpfs", 0, "mode=0755") != 0) fail(93);
  for (const auto& entry : std::filesystem::directory_iterator(original)) {
    const auto place = std::filesystem::path("/sys/devices/system") / entry.path().filename();
    std::filesystem::create_directory(place);
    if (mount(entry.path().c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail(94);
  }
  std::filesystem::create_directory("/sys/devices/system/edac");
  if (mount((tree / "sys/devices/system/edac").c_str(), "/sys/devices/system/edac", nullptr, MS_BIND, nullptr) != 0)
    fail(95);
  if (mount((tree / "sys/bus/pci/devices").c_str(), "/sys/bus/pci/devices", nullptr, MS_BIND, nullptr) != 0) fail(96);
  const int null_fd = ::open("/dev/null", O_RDWR);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(null_fd, 0);
  dup2(out_fd, 1);
  dup2(null_fd, 2);
  std::vector<std::string> all = {ZIRTAVO_BINARY_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& each : all) argv.push_back(each.data());
  argv.push_back(nullptr);
  execv(ZIRTAVO_BINARY_PATH, argv.data());
  _exit(127);
}

TEST(HardwareErrorsCli, CountersRaisedDuringARunAreEventsEvenWithoutALogLine) {
  SKIP_UNDER_WINE("the counters are Linux's /sys");
  ASSERT_EQ(geteuid(), 0u) << "mounting over /sys in a private namespace needs root";
  FixtureTree tree(std::filesystem::path(ZIRTAVO_FIXTURES) / "hardware-errors");
  ScratchDirectory dir;
  const auto journal = dir.path() / "j.jsonl";
  const auto page_path = dir.path() / "a.html";
  const pid_t child = start_over_counters(
      tree.root(), dir.path(),
      {"run", "cpu", "--seconds", "3", "--threads", "1", "--journal", journal.string(), "--html", page_path.string()},
      dir.path() / "out.json");
  ASSERT_GT(child, 0);
  const bool sampled = wait_until([&] { return file_text(journal).find("\"type\":\"sample\"") != std::string::npos; },
                                  std::chrono::seconds(20));
  // One uncorrected memory error on the second module, and corrected link errors counted by
  // the root port.
  tree.write("sys/devices/system/edac/mc/mc0/ue_count", "1\n");
  tree.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ue_count", "1\n");
  tree.write("sys/bus/pci/devices/0000:00:1c.5/aer_dev_correctable",
             "RxErr 7\nBadTLP 0\nBadDLLP 0\nRollover 0\nTimeout 0\nNonFatalErr 0\nCorrIntErr 0\nHeaderOF 0\n"
             "TOTAL_ERR_COR 7\n");
  tree.write("sys/bus/pci/devices/0000:00:1c.5/aer_rootport_total_err_cor", "7\n");
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(sampled) << file_text(journal);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(json::parse(file_text(dir.path() / "out.json")).at("results")[0].at("status"), "passed");
  const std::string page = file_text(page_path);
  EXPECT_NE(page.find("<p class=\"verdict failed\">R\u00e9ussi, mais le mat\u00e9riel a signal\u00e9 1\u00a0erreur "
                      "non corrig\u00e9e pendant le test</p>"),
            std::string::npos)
      << page.substr(page.find("<header>"), 600);
  EXPECT_NE(page.find("module CPU_SrcID#0_MC#0_Chan#1_DIMM#0, contr\u00f4leur mc0"), std::string::npos);
  EXPECT_NE(page.find("PCI 0000:00:1c.5 Intel Corporation Sunrise Point-LP PCI Express Root Port #6"),
            std::string::npos);
  EXPECT_NE(page.find("compteurs EDAC de la m\u00e9moire surveill\u00e9s"), std::string::npos);
  EXPECT_EQ(journal_schema_problems(file_text(journal)), "");
}

TEST(HardwareErrorsCli, InfoHardwareListsTheSourcesThisMachineOffers) {
  const Outcome outcome = run_binary({"info", "--hardware"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(hardware_schema_problems({outcome.out}), "");
  const auto sources = json::parse(outcome.out).at("error_sources");
  std::map<std::string, json> by_name;
  for (const auto& source : sources) by_name[source.at("name").get<std::string>()] = source;
  if (windows_binary()) {
    ASSERT_EQ(by_name.count("event_log"), 1u) << sources.dump();
    EXPECT_EQ(by_name["event_log"].at("reason"), "journal des \u00e9v\u00e9nements indisponible");
    return;
  }
  ASSERT_EQ(by_name.size(), 3u) << sources.dump();
  // Run as root here: the kernel log is readable.
  EXPECT_EQ(by_name["kernel_log"].at("watched"), geteuid() == 0) << sources.dump();
  // This machine's memory has no EDAC driver: the reason says so; where it has one, no reason.
  const bool edac = std::filesystem::exists("/sys/devices/system/edac/mc/mc0");
  EXPECT_EQ(by_name["edac"].at("watched"), edac);
  if (!edac) EXPECT_EQ(by_name["edac"].at("reason"), "aucun contr\u00f4leur m\u00e9moire EDAC");
}

TEST(HardwareErrorsCli, UnderWineTheEventLogIsNamedAsUnavailableAndTheRunGoesOn) {
  if (!windows_binary()) GTEST_SKIP() << "the Windows build under Wine";
  ScratchDirectory dir;
  const auto page_path = dir.path() / "a.html";
  const Outcome run = run_binary({"run", "cpu", "--seconds", "1", "--threads", "1", "--html", binary_path(page_path)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(file_text(page_path).find("non surveill\u00e9 (journal des \u00e9v\u00e9nements indisponible)"),
            std::string::npos);
}

}  // namespace
}  // namespace zirtavo::testing
