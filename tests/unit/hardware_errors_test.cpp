// The readers of the hardware's own error reports: kernel log records and lines
// (a table of real lines, tests/fixtures/hardware-errors/kernel-lines.txt with
// its SOURCES), the batching of a reading into events, the EDAC and AER
// counters, and the Windows System log's events.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/error_records.hpp"

namespace zirtavo::hardware {
namespace {

// Feeds fixed text to the parsers and classifiers of hardware error reports and compares the kind,
// severity, component and count that come out. Kernel log text takes two routes: one line at a
// time through classify_kernel_line, or as numbered records added to a KernelLogEvents, which
// joins related lines into events until take() hands the batch over. Counter files are parsed to
// numbers, and two snapshots are compared for rises. Windows events go from XML through
// parse_event_xml to classify_windows_event. The tests share no mutable state; the larger tables
// are read from files below this directory, set when the tests are built.
const std::filesystem::path fixtures = std::filesystem::path(ZIRTAVO_FIXTURES) / "hardware-errors";

// Opens in binary mode so that the parser sees the file's bytes without newline translation. A
// file that can't be opened gives an empty string, which parse_event_xml refuses, so a missing
// fixture shows up as a parse failure.
std::string file_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The left column of a table row in parsed form. Fields maps a key such as processor or pci to its
// text; a key the row leaves out stays absent, and the test then requires that part of the
// component to be empty.
struct Expected {
  std::string kind = "none", severity, role;
  std::map<std::string, std::string> fields;
};

// Reads the kind first, then bare words and key=value pairs in any order, except that module must
// come last because it takes the rest of the row. For instance, "memory corrected event
// controller=mc0 module=CPU 2" gives kind memory, severity corrected, role event and two fields.
Expected expectation(const std::string &text) {
  Expected expected;
  std::istringstream words(text);
  std::string word;
  words >> expected.kind;
  while (words >> word) {
    const auto equals = word.find('=');
    if (equals == std::string::npos) {
      // Bare words are told apart only by these three role names. Any other word is taken as the
      // severity, so a new role has to be added both here and in role_name().
      if (word == "event" || word == "detail" || word == "summary")
        expected.role = word;
      else
        expected.severity = word;
      continue;
    }
    auto key = word.substr(0, equals);
    auto value = word.substr(equals + 1);
    // The stream has already split the value at its first space: for "module=CPU 2 DIMM 30", value
    // is "CPU" and the rest of the line is " 2 DIMM 30", whose leading space restores the label
    // when appended. The stream is then used up, which ends the loop.
    if (key == "module") {  // a label may hold spaces: the rest of the line
      std::string rest;
      std::getline(words, rest);
      value += rest;
    }
    expected.fields[key] = value;
  }
  return expected;
}

// Gives the same words that expectation() recognises as roles, so that the role in a row can be
// compared as text.
std::string role_name(LineMatch::Role role) {
  switch (role) {
    case LineMatch::Role::event:
      return "event";
    case LineMatch::Role::detail:
      return "detail";
    case LineMatch::Role::summary:
      return "summary";
  }
  return "";
}

// Absent becomes the empty string, which is also what the test's field() helper gives for a key
// missing from the row. A present zero becomes "0", so processor 0 and no processor stay distinct.
std::string optional_text(const std::optional<std::uint32_t> &value) { return value ? std::to_string(*value) : ""; }

// Each row holds the expectation, a tab and the log line. Parts of the component that a row
// doesn't mention are still compared, against empty, so a classifier that starts to report an
// extra part fails here until the row names it.
TEST(KernelLines, RealLinesAreClassifiedWithTheirSeverityAndComponent) {
  std::ifstream table(fixtures / "kernel-lines.txt");
  ASSERT_TRUE(table) << "missing fixture";
  std::string row;
  int rows = 0;
  while (std::getline(table, row)) {
    if (row.empty() || row[0] == '#') continue;
    ++rows;
    // Only the first tab separates the columns; later tabs belong to the log line and reach the
    // classifier unchanged.
    const auto tab = row.find('\t');
    ASSERT_NE(tab, std::string::npos) << row;
    const auto expected = expectation(row.substr(0, tab));
    const auto line = row.substr(tab + 1);
    SCOPED_TRACE(line);
    const auto match = classify_kernel_line(line);
    if (expected.kind == "none") {
      EXPECT_FALSE(match.has_value());
      continue;
    }
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(kind_name(match->kind), expected.kind);
    EXPECT_EQ(role_name(match->role), expected.role);
    // A row without a severity word is accepted only for a detail line, which adds to an event
    // without settling how serious it is. Event and summary rows therefore have to state a
    // severity.
    if (!expected.severity.empty()) {
      EXPECT_TRUE(match->severity_known);
      EXPECT_EQ(severity_name(match->severity), expected.severity);
    } else {
      EXPECT_EQ(match->role, LineMatch::Role::detail);
      EXPECT_FALSE(match->severity_known);
    }
    const auto field = [&](const std::string &key) {
      const auto found = expected.fields.find(key);
      return found == expected.fields.end() ? std::string() : found->second;
    };
    const auto &component = match->component;
    EXPECT_EQ(optional_text(component.processor), field("processor"));
    EXPECT_EQ(optional_text(component.apic_id), field("apic"));
    EXPECT_EQ(optional_text(component.bank), field("bank"));
    EXPECT_EQ(component.memory_controller, field("controller"));
    EXPECT_EQ(component.memory_module, field("module"));
    EXPECT_EQ(component.pci_address, field("pci"));
    EXPECT_EQ(component.disk, field("disk"));
    EXPECT_EQ(component.gpu, field("gpu"));
    // A line that gives no number of errors stands for one, so a row needs a count only when the
    // line reports another number.
    EXPECT_EQ(match->count, field("count").empty() ? 1u : std::stoull(field("count")));
    // Unlike the parts above, the record number is compared only when the row gives one; a row may
    // leave it out even if the line carries it.
    if (!field("record").empty()) {
      EXPECT_EQ(optional_text(match->record), field("record"));
    }
  }
  // Guards against a fixture that opens but is empty or cut short, with which the loop would pass
  // after checking little or nothing.
  EXPECT_GT(rows, 60);
}

// The first number packs facility and level together as facility * 8 + level, so 3 is facility 0,
// level 3. The message ends at the first newline, and the indented lines after it become key and
// value pairs in their order, with the indent removed.
TEST(KernelRecord, ReadsTheHeaderTheMessageAndTheDictionary) {
  const auto record = parse_kernel_record(
      "3,1571,71233958,-;pcieport 0000:00:1c.5: AER: "
      "Corrected error received: 0000:00:1c.5\n"
      " SUBSYSTEM=pci\n DEVICE=+pci:0000:00:1c.5\n");
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->level, 3u);
  // The flag "-" marks a record that stands alone; the next test uses "c" for a continued one.
  EXPECT_EQ(record->facility, 0u);
  EXPECT_EQ(record->sequence, 1571u);
  EXPECT_EQ(record->boot_us, 71233958u);
  EXPECT_FALSE(record->continued);
  EXPECT_TRUE(record->complete);
  EXPECT_EQ(record->message, "pcieport 0000:00:1c.5: AER: Corrected error received: 0000:00:1c.5");
  ASSERT_EQ(record->fields.size(), 2u);
  EXPECT_EQ(record->fields[1], (std::pair<std::string, std::string>("DEVICE", "+pci:0000:00:1c.5")));
}

TEST(KernelRecord, ReadsCallerFieldsEscapesContinuationsAndUserFacilities) {
  // Kernels built with the caller id add ",caller=T123" after the flags.
  const auto with_caller = parse_kernel_record(
      "4,88,1000,-,caller=C3;mce: [Hardware Error]: "
      "Machine check events logged\n");
  ASSERT_TRUE(with_caller.has_value()) << with_caller.error();
  EXPECT_EQ(with_caller->message, "mce: [Hardware Error]: Machine check events logged");

  // The kernel escapes control bytes, bytes from 0x7f and the backslash as
  // \xNN.
  const auto escaped = parse_kernel_record("6,2,3,c;a\\x09b\\x5cc \\xc3\\xa9 \\x1b[31m \\xff\n");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_TRUE(escaped->continued);
  // An escape takes exactly two hex digits, so \x09b is a tab followed by b, and the tab comes out
  // as a space. \x5c gives back the backslash, and the pair c3 a9 is kept as valid UTF-8. The
  // control byte 1b and the invalid byte ff each become U+FFFD, so the message holds neither
  // terminal controls nor broken UTF-8.
  EXPECT_EQ(escaped->message, "a b\\c \xC3\xA9 \xEF\xBF\xBD[31m \xEF\xBF\xBD");

  const auto written = parse_kernel_record("12,5,6,-;written by root\n");  // <12>: user.warning
  ASSERT_TRUE(written.has_value());
  // 12 = 1 * 8 + 4, hence facility 1 and level 4. A non-zero facility is how a record written from
  // user space can be told from the kernel's own.
  EXPECT_EQ(written->facility, 1u);
  EXPECT_EQ(written->level, 4u);
}

// A record cut off before its newline is still returned, with complete set to false, because the
// start of the message can be enough to identify the error.
TEST(KernelRecord, APartialRecordKeepsItsMessageAndBadHeadersAreRefused) {
  const auto partial = parse_kernel_record("2,9,10,-;EDAC MC0: 1 CE memory read error on DIMM_A1 (chan");
  ASSERT_TRUE(partial.has_value());
  EXPECT_FALSE(partial->complete);
  EXPECT_EQ(partial->message, "EDAC MC0: 1 CE memory read error on DIMM_A1 (chan");

  // The refused headers include too few fields, a letter or a minus sign in a number, an empty
  // time, empty flags, a first number above the 32-bit maximum of 4294967295, and a newline ahead
  // of the semicolon.
  for (const char *bad : {"", "no header at all", "6,1,2;missing flags\n", "x,1,2,-;a\n", "6,1,,-;a\n", "6,-1,2,-;a\n",
                          "6,1,2,;a\n", "99999999999,1,2,-;a\n", "6,1,2\n;late\n"}) {
    EXPECT_FALSE(parse_kernel_record(bad).has_value()) << bad;
  }
}

// Builds a record without going through the parser. The time follows from the sequence number, so
// sequence 101 has boot_us 1000101 and a test can tell from an event's time which record started
// it.
KernelRecord record(std::uint64_t sequence, std::string message) {
  KernelRecord made;
  made.level = 4;
  made.sequence = sequence;
  made.boot_us = 1000000 + sequence;
  made.message = std::move(message);
  return made;
}

// Six records make two events: each "Machine Check" line opens one, and the TSC and PROCESSOR
// lines after it are joined to the event opened last. The constructor argument is the first
// sequence number expected, so starting at 100 leaves no gap.
TEST(KernelLogEvents, AMachineCheckIsOneEventWithItsApicIdAndTheNoticeIsDropped) {
  KernelLogEvents events(100);
  events.add(record(100, "mce: [Hardware Error]: Machine check events logged"));
  events.add(record(101,
                    "mce: [Hardware Error]: CPU 3: Machine Check: 0 Bank "
                    "6: cc59214000041152"));
  events.add(record(102, "mce: [Hardware Error]: TSC 0 ADDR 143200200 MISC 7022004086 "));
  events.add(record(103,
                    "mce: [Hardware Error]: PROCESSOR 0:406e3 TIME "
                    "1702475172 SOCKET 0 APIC 3 microcode d6"));
  events.add(record(104,
                    "mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank "
                    "6: cc4edd0000041136"));
  events.add(record(105,
                    "mce: [Hardware Error]: PROCESSOR 0:406e3 TIME "
                    "1702475172 SOCKET 0 APIC 0 microcode d6"));
  const auto taken = events.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].source, "kernel_log");
  EXPECT_EQ(taken[0].kind, ErrorKind::processor);
  EXPECT_EQ(taken[0].severity, ErrorSeverity::corrected);
  EXPECT_EQ(taken[0].component.processor, 3u);
  EXPECT_EQ(taken[0].component.apic_id, 3u);
  EXPECT_EQ(taken[0].component.bank, 6u);
  // The event keeps the time of record 101, which opened it, and not that of the later details.
  EXPECT_EQ(taken[0].boot_us, 1000101u);
  EXPECT_NE(taken[0].line.find("APIC 3"), std::string::npos);
  EXPECT_EQ(taken[1].component.processor, 0u);
  // APIC 0 must be reported as a present zero. It also shows that the second PROCESSOR line went
  // to the second event and didn't overwrite the first.
  EXPECT_EQ(taken[1].component.apic_id, 0u);
  EXPECT_EQ(events.lost_records(), 0u);

  // Alone (mcelog took the record), the notice is the only trace: it counts.
  events.add(record(106, "mce: [Hardware Error]: Machine check events logged"));
  const auto alone = events.take();
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].severity, ErrorSeverity::corrected);
  EXPECT_FALSE(alone[0].component.processor.has_value());
}

// The number in braces groups the lines of one firmware report: ten lines under {37} and five
// under {3} give two events. The opening line doesn't tell what failed; the kind comes from the
// later section_type line, and the module or PCI address from lines after that.
TEST(KernelLogEvents, AFirmwareRecordBecomesAMemoryErrorWithItsModule) {
  KernelLogEvents events;
  const char *lines[] = {
      "{37}[Hardware Error]: Hardware error from APEI Generic Hardware Error "
      "Source: 162",
      "{37}[Hardware Error]: It has been corrected by h/w and requires no "
      "further action",
      "{37}[Hardware Error]: event severity: corrected",
      "{37}[Hardware Error]:  Error 0, type: corrected",
      "{37}[Hardware Error]:   section_type: memory error",
      "{37}[Hardware Error]:   error_status: 0x0000000000000400",
      "{37}[Hardware Error]:   physical_address: 0x000000b50c68ce80",
      "{37}[Hardware Error]:   node: 1 card: 4 module: 0 rank: 0 bank: 1 "
      "device: 14 row: 58165 column: 816",
      "{37}[Hardware Error]:   error_type: 2, single-bit ECC",
      "{37}[Hardware Error]:   DIMM location: CPU 2 DIMM 30",
      "{3}[Hardware Error]: Hardware error from APEI Generic Hardware Error "
      "Source: 4",
      "{3}[Hardware Error]: event severity: recoverable",
      "{3}[Hardware Error]:  Error 0, type: recoverable",
      "{3}[Hardware Error]:   section_type: PCIe error",
      "{3}[Hardware Error]:   device_id: 0000:3a:00.0"};
  std::uint64_t sequence = 0;
  for (const char *line : lines) events.add(record(sequence++, line));
  const auto taken = events.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].kind, ErrorKind::memory);
  EXPECT_EQ(taken[0].severity, ErrorSeverity::corrected);
  EXPECT_EQ(taken[0].component.memory_module, "CPU 2 DIMM 30");
  EXPECT_NE(taken[0].line.find("physical_address: 0x000000b50c68ce80"), std::string::npos);
  EXPECT_EQ(taken[1].kind, ErrorKind::pcie);
  // The firmware's "recoverable" counts as uncorrected: the system can go on, but the hardware
  // didn't repair the error.
  EXPECT_EQ(taken[1].severity, ErrorSeverity::uncorrected);
  EXPECT_EQ(taken[1].component.pci_address, "0000:3a:00.0");
}

// Eight lines give three events. The "Multiple Corrected error received" line is only a summary of
// what follows and adds no event of its own; otherwise there would be four. The status and RxErr
// lines join the event of the device named at their start.
TEST(KernelLogEvents, AerLinesGiveOneEventPerReportingDeviceAndEdacKeepsItsCount) {
  KernelLogEvents events;
  const char *lines[] = {
      "pcieport 0000:00:1d.0: AER: Multiple Corrected error received: "
      "0000:03:00.0",
      "pcieport 0000:00:1d.0: AER: PCIe Bus Error: severity=Corrected, "
      "type=Physical Layer, (Receiver ID)",
      "pcieport 0000:00:1d.0: AER: device [8086:a330] error "
      "status/mask=00000001/00002000",
      "pcieport 0000:00:1d.0: AER: [ 0] RxErr",
      "nvme 0000:03:00.0: AER: PCIe Bus Error: severity=Corrected, "
      "type=Physical Layer, (Receiver ID)",
      "nvme 0000:03:00.0: AER: device [144d:a808] error "
      "status/mask=00000001/0000e000",
      "nvme 0000:03:00.0: AER: [ 0] RxErr",
      "EDAC MC0: 4 CE error on CPU#0Channel#2_DIMM#0 (channel:2 slot:0 "
      "page:0x0 offset:0x0 grain:8 syndrome:0x0)"};
  std::uint64_t sequence = 0;
  for (const char *line : lines) events.add(record(sequence++, line));
  const auto taken = events.take();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].component.pci_address, "0000:00:1d.0");
  EXPECT_EQ(taken[1].component.pci_address, "0000:03:00.0");
  EXPECT_NE(taken[1].line.find("RxErr"), std::string::npos);
  EXPECT_EQ(taken[2].kind, ErrorKind::memory);
  // The number ahead of "CE" in the EDAC line is carried over as the count of a single event, not
  // spread over four events.
  EXPECT_EQ(taken[2].count, 4u);
  EXPECT_EQ(taken[2].component.memory_controller, "mc0");
}

// Lost records are worked out from the sequence numbers: after 50 the next one seen is 58, so 51
// to 57 are missing, which makes 7. Overruns are counted separately and add nothing to that
// number. An ordinary line gives no event but still moves the sequence on, so 59 and 60 leave no
// further gap.
TEST(KernelLogEvents, GapsInTheSequenceAreLostRecords) {
  KernelLogEvents events(50);
  events.add(record(50,
                    "mce: CPU1: Core temperature above threshold, cpu "
                    "clock throttled (total events = 2311)"));
  events.overrun();  // a read failed with EPIPE: the reader's position was
                     // overwritten
  events.add(record(58, "nvme nvme0: I/O 12 QID 5 timeout, aborting"));
  events.add(record(59, "an ordinary line"));
  EXPECT_EQ(events.lost_records(), 7u);
  EXPECT_EQ(events.overruns(), 1u);
  const auto taken = events.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].kind, ErrorKind::thermal);
  EXPECT_EQ(taken[1].kind, ErrorKind::disk);
  // A detail whose event was in an earlier batch attaches to nothing.
  events.add(record(60,
                    "mce: [Hardware Error]: PROCESSOR 0:406e3 TIME "
                    "1702475172 SOCKET 0 APIC 3 microcode d6"));
  EXPECT_TRUE(events.take().empty());
  // Taking a batch empties the events but keeps the sequence position and the loss count.
  EXPECT_EQ(events.lost_records(), 7u);
}

// A counter file holds one unsigned number with an optional newline; an empty file, a sign or a
// second number is refused rather than read as zero.
TEST(Counters, ReadTheKernelsFileForms) {
  EXPECT_EQ(parse_counter("12\n"), 12u);
  EXPECT_EQ(parse_counter("0"), 0u);
  EXPECT_FALSE(parse_counter("").has_value());
  EXPECT_FALSE(parse_counter("-1\n").has_value());
  EXPECT_FALSE(parse_counter("1 2\n").has_value());
  EXPECT_EQ(parse_aer_total("RxErr 3\nBadTLP 0\nBadDLLP 0\nRollover 0\nTimeout "
                            "0\nNonFatalErr 0\nCorrIntErr 0\n"
                            "HeaderOF 0\nTOTAL_ERR_COR 3\n"),
            3u);
  // The result is the TOTAL line itself, not a sum of the rows: the rows here are all 0 and the
  // total is 2.
  EXPECT_EQ(parse_aer_total("Undefined 0\nDLP 0\nSDES 0\nTLP 0\nFCP 0\nCmpltTO "
                            "0\nCmpltAbrt 0\nUnxCmplt 0\nRxOF 0\n"
                            "MalfTLP 0\nECRC 0\nUnsupReq 0\nACSViol 0\nUncorrIntErr "
                            "0\nBlockedTLP 0\nAtomicOpBlocked 0\n"
                            "TLPBlockedErr 0\nPoisonTLPBlocked 0\nTOTAL_ERR_NONFATAL 2\n"),
            2u);
  // Without a TOTAL line there is no result, even though the rows are 0, so an unexpected file
  // form isn't mistaken for a device without errors.
  EXPECT_FALSE(parse_aer_total("RxErr 0\nBadTLP 0\n").has_value());
  EXPECT_FALSE(parse_aer_total("TOTAL_ERR_COR x\n").has_value());
}

// Events come out with the controllers first, a controller's modules ahead of its own remainder,
// and the PCI devices last; the indexes below rely on that order.
TEST(Counters, RisesAreEventsPerModuleAndTheRestGoesToTheController) {
  ErrorCounters before;
  before.controllers = {{"mc0", 5, 0, {{"dimm0", "DIMM_A1", 5, 0}, {"dimm1", "DIMM_B1", 0, 0}}}, {"mc1", 0, 0, {}}};
  before.devices = {{"0000:00:1c.5", 3, 0, 0}, {"0000:03:00.0", 0, 0, 0}};
  ErrorCounters after = before;
  after.controllers[0].ce = 9;             // +4 in all,
  after.controllers[0].modules[1].ce = 3;  // 3 of them on DIMM_B1
  after.controllers[1].ue = 1;             // a controller without modules
  after.devices[1].fatal = 1;
  after.devices.push_back({"0000:05:00.0", 7, 0, 0});  // appeared since: a baseline only
  const auto events = counter_rises(before, after);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].source, "edac");
  EXPECT_EQ(events[0].component.memory_module, "DIMM_B1");
  EXPECT_EQ(events[0].count, 3u);
  EXPECT_EQ(events[0].severity, ErrorSeverity::corrected);
  // The controller's count rose from 5 to 9 while its modules account for 3 of those 4 errors. The
  // remaining 1 is reported on the controller with no module name, so no error is counted twice or
  // dropped.
  EXPECT_EQ(events[1].component.memory_module, "");
  EXPECT_EQ(events[1].component.memory_controller, "mc0");
  EXPECT_EQ(events[1].count, 1u);
  EXPECT_EQ(events[2].component.memory_controller, "mc1");
  EXPECT_EQ(events[2].severity, ErrorSeverity::uncorrected);
  EXPECT_EQ(events[3].source, "aer");
  EXPECT_EQ(events[3].component.pci_address, "0000:03:00.0");
  EXPECT_EQ(events[3].severity, ErrorSeverity::fatal);
  EXPECT_EQ(events[3].line, "0000:03:00.0/aer_dev_fatal +1");

  // A counter that went down (the driver was reloaded) is a new baseline, not
  // an event.
  auto reloaded = after;
  reloaded.controllers[0].ce = 0;
  reloaded.controllers[0].modules[1].ce = 0;
  EXPECT_TRUE(counter_rises(after, reloaded).empty());
}

// One fixture file and what must be read from it. The text members are compared even when empty,
// so an empty string means that the event must leave that part unset.
struct WindowsCase {
  const char *file;
  const char *kind;  // empty: not a hardware error
  const char *severity;
  // Empty braces mean that the value must be absent. Zero is a real value: the event in whea-18 is
  // expected on bank 0.
  std::optional<std::uint32_t> apic, bank;
  const char *pci;
  const char *module;
  const char *disk;
  const char *gpu;
  std::uint64_t record;
  std::int64_t unix_ms;
};

// Parsing and classification are checked apart: the last case is a well-formed event with a record
// number and a time, but classification must give nothing for it.
TEST(WindowsEvents, TheSystemLogsHardwareEventsAreReadFromTheirXml) {
  const WindowsCase cases[] = {
      {"whea-19-processor-corrected.xml", "processor", "corrected", 6, 5, "", "", "", "", 48211, 1699122127531},
      {"whea-18-processor-fatal.xml", "processor", "fatal", 12, 0, "", "", "", "", 48290, 1699124504002},
      {"whea-17-pcie-corrected.xml", "pcie", "corrected", {}, {}, "0000:00:1b.0", "", "", "", 120455, 1604654091881},
      {"whea-16-pcie-fatal.xml", "pcie", "fatal", {}, {}, "0000:01:00.0", "", "", "", 120460, 1604654102000},
      {"whea-47-memory-corrected.xml", "memory", "corrected", {}, {}, "", "module 1", "", "", 98001, 1708328710120},
      {"whea-46-memory-fatal.xml", "memory", "fatal", {}, {}, "", "module 3", "", "", 98002, 1708328760000},
      {"whea-20-fatal.xml", "processor", "fatal", 2, 27, "", "", "", "", 5001, 1654084800500},
      {"whea-1-fatal.xml", "processor", "fatal", {}, {}, "", "", "", "", 5002, 1654084992031},
      {"display-4101.xml", "gpu", "uncorrected", {}, {}, "", "", "", "nvlddmkm", 77123, 1615756053662},
      {"disk-7-bad-block.xml",
       "disk",
       "uncorrected",
       {},
       {},
       "",
       "",
       "\\Device\\Harddisk1\\DR1",
       "",
       60211,
       1564727471923},
      {"disk-153-retried.xml", "disk", "warning", {}, {}, "", "", "\\Device\\Harddisk0\\DR0", "", 60212, 1564727472000},
      {"stornvme-11-controller.xml",
       "disk",
       "uncorrected",
       {},
       {},
       "",
       "",
       "\\Device\\RaidPort0",
       "",
       60300,
       1673345410101},
      {"kernel-general-1.xml", "", "", {}, {}, "", "", "", "", 70001, 1714550400000},
  };
  for (const auto &each : cases) {
    SCOPED_TRACE(each.file);
    const auto parsed = parse_event_xml(file_text(fixtures / "windows-events" / each.file));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->record, each.record);
    EXPECT_EQ(parsed->unix_ms, each.unix_ms);
    const auto event = classify_windows_event(*parsed);
    if (std::string(each.kind).empty()) {
      EXPECT_FALSE(event.has_value());
      continue;
    }
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->source, "event_log");
    EXPECT_EQ(kind_name(event->kind), each.kind);
    EXPECT_EQ(severity_name(event->severity), each.severity);
    EXPECT_EQ(event->component.apic_id, each.apic);
    EXPECT_EQ(event->component.bank, each.bank);
    EXPECT_EQ(event->component.pci_address, each.pci);
    EXPECT_EQ(event->component.memory_module, each.module);
    EXPECT_EQ(event->component.disk, each.disk);
    EXPECT_EQ(event->component.gpu, each.gpu);
    EXPECT_EQ(event->unix_ms, each.unix_ms);
    // rfind with position 0 can match only at the start, so this checks that the line begins with
    // the provider and the event number, as in "provider 19:".
    EXPECT_EQ(event->line.rfind(parsed->provider + " " + std::to_string(parsed->id) + ":", 0), 0u) << event->line;
    // The raw data field must stay out of the readable line.
    EXPECT_EQ(event->line.find("RawData"), std::string::npos);
  }
}

// The accepted text mixes both quote styles, an XML declaration, a comment, entities and character
// references. The refused ones each break a rule: unclosed or mismatched tags, a second root, a
// wrong root name, a missing or non-numeric event number, one above 65535, an unquoted attribute,
// an unknown entity, or a reference to NUL or to a surrogate.
TEST(WindowsEvents, TheXmlReaderIsStrict) {
  const std::string good =
      "<Event xmlns='x'><System><Provider Name='a&amp;b'/><EventID "
      "Qualifiers='0'>19</EventID>"
      "<!-- note --><Level>3</Level></System><EventData><Data "
      "Name='ApicId'>&#x32;</Data>"
      "<Data Name=\"T\">&lt;&#233;&gt;</Data></EventData></Event>";
  const auto parsed = parse_event_xml("<?xml version='1.0'?>\n" + good + "\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->provider, "a&b");
  EXPECT_EQ(parsed->id, 19u);
  EXPECT_EQ(parsed->level, 3u);
  ASSERT_EQ(parsed->data.size(), 2u);
  EXPECT_EQ(parsed->data[0].second, "2");
  // Reference 233 is é, which is C3 A9 in UTF-8. The decoded angle brackets are plain text and
  // must not be read again as markup.
  EXPECT_EQ(parsed->data[1].second, "<\xC3\xA9>");

  const std::string bad[] = {
      "",
      "<Event>",
      "<Event><System><EventID>1</EventID></System></Evnt>",
      "<Event><System><EventID>1</EventID></System></Event><Event/>",
      "<Event><EventData/></Event>",
      "<Other><System><EventID>1</EventID></System></Other>",
      "<Event><System><EventID>x</EventID></System></Event>",
      "<Event><System><EventID>70000</EventID></System></Event>",
      "<Event><System a=b><EventID>1</EventID></System></Event>",
      "<Event><System><EventID>&bogus;</EventID></System></Event>",
      "<Event><System><EventID>&#0;</EventID></System></Event>",
      "<Event><System><EventID>&#xD800;</EventID></System></Event>",
      "<Event><System><EventID>1</EventID></System><Data Name='<'/></Event>",
      "<Event><System><EventID>1</EventID></System></Event>\xFF",
      std::string(40, '<'),
  };
  for (const auto &each : bad) EXPECT_FALSE(parse_event_xml(each).has_value()) << each;
  // Forty nested elements that never close, placed after a valid System part, must end in a
  // refusal even though the event number was already readable.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<a>";
  EXPECT_FALSE(parse_event_xml("<Event><System><EventID>1</EventID></System>" + deep).has_value());
}

// Fractions finer than a millisecond are cut off, so .0000001 adds nothing. The dates cover the
// leap days of 2000 and 2024.
TEST(WindowsEvents, SystemTimesAreReadToTheMillisecond) {
  EXPECT_EQ(parse_system_time("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_system_time("2000-03-01T00:00:00.0000001Z"), 951868800000);
  EXPECT_EQ(parse_system_time("2024-02-29T23:59:59.999Z"), 1709251199999);
  // A fraction is scaled by its position, so .5 is 500 ms. One second before the epoch plus 500 ms
  // gives -500, so times before 1970 are negative and not refused.
  EXPECT_EQ(parse_system_time("1969-12-31T23:59:59.5Z"), -500);
  // The refused forms lack the time or the Z, have month 13 or hour 24, a point without digits,
  // text after the Z, or a space in place of the T.
  for (const char *bad : {"", "2024-02-29", "2024-02-29T23:59:59", "2024-13-01T00:00:00Z", "2024-02-29T24:00:00Z",
                          "2024-02-29T23:59:59.Z", "2024-02-29T23:59:59Z+", "2024-02-29 23:59:59Z"})
    EXPECT_FALSE(parse_system_time(bad).has_value()) << bad;
}

// The address is returned in lower case, so addresses from different sources compare equal as
// text. Nothing found gives an empty string.
TEST(PciAddress, TheFirstWholeAddressInALine) {
  EXPECT_EQ(find_pci_address("pcieport 0000:00:1C.5: AER: x"), "0000:00:1c.5");
  // The tail "0000:00:1c.5" would look like an address on its own; the digit in front of it means
  // that the match isn't whole, so it is passed over.
  EXPECT_EQ(find_pci_address("device 10000:00:1c.5"), "");
  // A PCI function number runs from 0 to 7, so .8 isn't an address.
  EXPECT_EQ(find_pci_address("0000:00:1c.8"), "");
  EXPECT_EQ(find_pci_address("at 0000:00:1c.5 and 0000:03:00.0"), "0000:00:1c.5");
  EXPECT_EQ(find_pci_address("0000:00:1c"), "");
}

}  // namespace
}  // namespace zirtavo::hardware
