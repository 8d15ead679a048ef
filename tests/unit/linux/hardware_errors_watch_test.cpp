// The hardware-error watch on Linux: counters over a fixture tree in the kernel's formats
// (raised by the test), the machine's own kernel log written to as root, and the log refused
// to the user nobody when the system restricts it.

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "hardware/error_records.hpp"
#include "platform/hardware_errors.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/fixture_tree.hpp"
#include "support/wait_until.hpp"

namespace zirtavo::hardware {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(ZIRTAVO_FIXTURES) / "hardware-errors";

const platform::ErrorSourceState* source(const std::vector<platform::ErrorSourceState>& sources, const char* name) {
  for (const auto& each : sources)
    if (each.name == name) return &each;
  return nullptr;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(HardwareErrorWatch, CounterRisesInTheTreeAreEventsWithTheirModuleAndDeviceName) {
  testing::FixtureTree tree(fixtures);
  ErrorWatch watch(platform::open_hardware_error_sources(tree.root()));
  const auto* edac = source(watch.sources(), "edac");
  const auto* aer = source(watch.sources(), "aer");
  ASSERT_TRUE(edac && aer);
  EXPECT_TRUE(edac->watched) << edac->reason;
  EXPECT_TRUE(aer->watched) << aer->reason;
  // The fixture has no /dev/kmsg: the log is named as not watched, with the system's reason.
  const auto* log = source(watch.sources(), "kernel_log");
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->watched);
  EXPECT_NE(log->reason.find("No such file"), std::string::npos) << log->reason;

  EXPECT_TRUE(watch.sample().empty());  // the baseline's counts are not errors of the test

  tree.write("sys/devices/system/edac/mc/mc0/ce_count", "8\n");
  tree.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "3\n");
  tree.write("sys/bus/pci/devices/0000:00:1c.5/aer_dev_correctable",
             "RxErr 5\nBadTLP 0\nBadDLLP 0\nRollover 0\nTimeout 0\nNonFatalErr 0\nCorrIntErr 0\nHeaderOF 0\n"
             "TOTAL_ERR_COR 5\n");
  tree.write("sys/bus/pci/devices/0000:00:1c.5/aer_rootport_total_err_cor", "5\n");  // the port counts it too
  const auto before = now_ms();
  // A rise waits one sample for the log line that may tell it.
  EXPECT_TRUE(watch.sample().empty());
  const auto events = watch.sample();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].source, "edac");
  EXPECT_EQ(events[0].severity, ErrorSeverity::corrected);
  EXPECT_EQ(events[0].count, 3u);
  EXPECT_EQ(events[0].component.memory_module, "CPU_SrcID#0_MC#0_Chan#1_DIMM#0");
  EXPECT_EQ(events[1].source, "aer");
  EXPECT_EQ(events[1].count, 2u);
  EXPECT_EQ(events[1].component.pci_address, "0000:00:1c.5");
  EXPECT_EQ(events[1].component.pci_name, "Intel Corporation Sunrise Point-LP PCI Express Root Port #6");
  ASSERT_TRUE(events[1].unix_ms.has_value());
  EXPECT_GE(*events[1].unix_ms, before - 1000);

  // A rise seen by the last sample is given by finish().
  tree.write("sys/bus/pci/devices/0000:03:00.0/aer_dev_fatal",
             "Undefined 0\nDLP 0\nSDES 0\nTLP 0\nFCP 0\nCmpltTO 0\nCmpltAbrt 0\nUnxCmplt 0\nRxOF 0\nMalfTLP 1\nECRC 0\n"
             "UnsupReq 0\nACSViol 0\nUncorrIntErr 0\nBlockedTLP 0\nAtomicOpBlocked 0\nTLPBlockedErr 0\n"
             "PoisonTLPBlocked 0\nTOTAL_ERR_FATAL 1\n");
  const auto last = watch.finish();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].severity, ErrorSeverity::fatal);
  EXPECT_EQ(last[0].component.pci_name, "Samsung Electronics Co Ltd NVMe SSD Controller SM981/PM981/PM983");
  EXPECT_EQ(watch.events().size(), 3u);
}

TEST(HardwareErrorWatch, ADeviceCountRaisedWithoutItsRootPortIsSeenWithinEightSamples) {
  // Errors the firmware reports reach a device's counters without the root port's totals.
  testing::FixtureTree tree(fixtures);
  ErrorWatch watch(platform::open_hardware_error_sources(tree.root()));
  tree.write("sys/bus/pci/devices/0000:03:00.0/aer_dev_correctable",
             "RxErr 1\nBadTLP 0\nBadDLLP 0\nRollover 0\nTimeout 0\nNonFatalErr 0\nCorrIntErr 0\nHeaderOF 0\n"
             "TOTAL_ERR_COR 1\n");
  std::vector<HardwareEvent> seen;
  for (int sample = 0; sample < 9 && seen.empty(); ++sample) seen = watch.sample();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].component.pci_address, "0000:03:00.0");
  EXPECT_EQ(seen[0].count, 1u);
  EXPECT_TRUE(watch.finish().empty());
}

// Sources that replay a storm: every reading gives the same corrected error of one PCIe device
// many times, and one of a new device.
class StormSources final : public platform::HardwareErrorSources {
 public:
  platform::ErrorReading read(bool) override {
    platform::ErrorReading reading;
    for (int i = 0; i < 500; ++i) {
      reading.kernel_records.push_back("3," + std::to_string(sequence_++) +
                                       ",1000,-;pcieport 0000:00:1c.5: AER: PCIe Bus Error: severity=Corrected, "
                                       "type=Physical Layer, (Receiver ID)\n");
    }
    char address[16];
    std::snprintf(address, sizeof address, "0000:%02x:00.0", readings_++ % 256);
    reading.kernel_records.push_back("3," + std::to_string(sequence_++) + ",1000,-;nvme " + address +
                                     ": AER: PCIe Bus Error: severity=Corrected, type=Physical Layer, (Receiver ID)\n");
    reading.sources = {{"kernel_log", true, ""}};
    return reading;
  }
  std::string pci_name(const std::string&) override { return {}; }

 private:
  std::uint64_t sequence_ = 0;
  int readings_ = 0;
};

TEST(HardwareErrorWatch, AStormOfErrorsStaysBoundedAndEveryErrorIsCounted) {
  ErrorWatch watch(std::make_unique<StormSources>());
  std::size_t told = 0;
  for (int sample = 0; sample < 1000; ++sample) told += watch.sample().size();
  told += watch.finish().size();
  // Within a sample the 500 lines of the port are one event with its count.
  EXPECT_LE(watch.events().size(), 260u);
  EXPECT_EQ(told, watch.events().size());
  std::uint64_t counted = 0;
  for (const auto& event : watch.events()) counted += event.count;
  EXPECT_EQ(counted, 1002u * 501u);  // the construction's reading, 1000 samples and the last one
  // The port's errors, one event a sample until the bound, then added to the kept ones.
  std::uint64_t port = 0;
  for (const auto& event : watch.events())
    if (event.component.pci_address == "0000:00:1c.5") port += event.count;
  EXPECT_GE(port, 500u * 1002u);
  EXPECT_EQ(watch.events()[0].component.pci_address, "0000:00:1c.5");
}

TEST(HardwareErrorsAcrossRestart, PstoreDumpsWrittenAfterTheJournalsStartAreReadAndOlderOnesAreNot) {
  testing::FixtureTree tree;
  const auto dump = testing::file_text(fixtures / "pstore/dmesg-ramoops-0");
  tree.write("sys/fs/pstore/dmesg-ramoops-0", dump);
  tree.write("sys/fs/pstore/dmesg-ramoops-1",
             "Oops#1 Part1\n<4>[ 1.0] mce: [Hardware Error]: CPU 3: Machine Check: 0 "
             "Bank 6: cc59214000041152\n");
  // The older dump is from before the journal started.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  std::filesystem::last_write_time(tree.root() / "sys/fs/pstore/dmesg-ramoops-1", old);
  const auto since = now_ms() - 60000;
  const auto kept = platform::records_across_restart(since, tree.root());
  ASSERT_TRUE(kept.kept) << kept.reason;
  ASSERT_EQ(kept.records.size(), 1u);
  EXPECT_EQ(kept.records[0].name, "dmesg-ramoops-0");
  ASSERT_TRUE(kept.records[0].unix_ms.has_value());
  EXPECT_GE(*kept.records[0].unix_ms, since);

  const auto events = events_across_restart(kept);
  ASSERT_EQ(events.size(), 1u);  // the panic line is the machine check's own end
  EXPECT_EQ(events[0].source, "pstore");
  EXPECT_EQ(events[0].severity, ErrorSeverity::fatal);
  EXPECT_EQ(events[0].component.processor, 7u);
  EXPECT_EQ(events[0].component.apic_id, 0x14u);  // print_mce writes the APIC id in hexadecimal
  EXPECT_EQ(events[0].unix_ms, kept.records[0].unix_ms);

  // Without pstore the system keeps nothing, and says so.
  testing::FixtureTree bare;
  const auto none = platform::records_across_restart(since, bare.root());
  EXPECT_FALSE(none.kept);
  EXPECT_NE(none.reason.find("pstore"), std::string::npos);
}

TEST(HardwareErrorWatch, ATreeWithoutCountersSaysWhy) {
  testing::FixtureTree tree;
  tree.write("sys/bus/pci/devices/0000:00:00.0/vendor", "0x8086\n");
  ErrorWatch watch(platform::open_hardware_error_sources(tree.root()));
  const auto* edac = source(watch.sources(), "edac");
  const auto* aer = source(watch.sources(), "aer");
  ASSERT_TRUE(edac && aer);
  EXPECT_FALSE(edac->watched);
  EXPECT_EQ(edac->reason, "aucun contr\u00f4leur m\u00e9moire EDAC");
  EXPECT_FALSE(aer->watched);
  EXPECT_FALSE(aer->reason.empty());
  EXPECT_TRUE(watch.finish().empty());
}

// The kernel's dmesg_restrict, set for the life of the object and put back after.
class RestrictedLog {
 public:
  RestrictedLog() {
    std::ifstream in("/proc/sys/kernel/dmesg_restrict");
    in >> previous_;
    std::ofstream("/proc/sys/kernel/dmesg_restrict") << "1\n";
  }
  ~RestrictedLog() { std::ofstream("/proc/sys/kernel/dmesg_restrict") << previous_ << "\n"; }
  bool in_force() const {
    std::ifstream in("/proc/sys/kernel/dmesg_restrict");
    int value = 0;
    in >> value;
    return value == 1;
  }

 private:
  int previous_ = 1;
};

TEST(HardwareErrorWatch, TheRestrictedLogIsNamedAsReservedToTheAdministrator) {
  ASSERT_EQ(geteuid(), 0u) << "this test drops privileges to the user nobody and needs root";
  RestrictedLog restricted;
  if (!restricted.in_force()) GTEST_SKIP() << "dmesg_restrict cannot be set here";
  const auto reason = testing::in_child_process([] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return std::string("setup failed");
    const auto sources = platform::open_hardware_error_sources("/")->read(false).sources;
    for (const auto& each : sources)
      if (each.name == "kernel_log") return std::string(each.watched ? "watched" : each.reason);
    return std::string("no kernel_log source");
  });
  EXPECT_EQ(reason, "journal du noyau r\u00e9serv\u00e9 \u00e0 l'administrateur");
}

}  // namespace
}  // namespace zirtavo::hardware
