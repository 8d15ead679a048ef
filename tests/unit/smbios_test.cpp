// The SMBIOS parser over real firmware dumps (entry point at 0, table at 0x20), checked against
// hand-read values and, where dmidecode is installed, against its decoding of the same dump;
// and over hostile tables that lie about their lengths.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "report/hardware_reader.hpp"
#include "hardware/hardware.hpp"
#include "test_platform.hpp"

namespace zirtavo::hardware {
namespace {

// The tests feed bytes to the SMBIOS parser and check the decoded SmbiosTable, the hardware record
// that assemble builds from it and that record's JSON form. parse_dump cuts a fixture file into
// its entry point and its table, while structure and join build small tables by hand. The rows of
// dumps drive the identity check, the comparison with dmidecode and the JSON round trip, so a new
// row must hold in all three. Two short tests between them cover driver version decoding and
// hypervisor names.
const std::filesystem::path fixtures = std::filesystem::path(ZIRTAVO_FIXTURES) / "smbios";

// A file that cannot be opened gives an empty vector and no error; parse_dump's size check is what
// reports it.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A dump that does not parse marks the test as failed and yields an empty table, so the test goes
// on with nothing decoded instead of stopping here.
SmbiosTable parse_dump(const std::string& name) {
  const auto bytes = read_bytes(fixtures / name);
  EXPECT_GT(bytes.size(), 0x20u) << name;
  const std::span<const std::uint8_t> all(bytes);
  auto parsed = parse_smbios(all.first(0x20), all.subspan(0x20));
  EXPECT_TRUE(parsed.has_value()) << name << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : SmbiosTable{};
}

// An absent optional means that the dump does not hold the value. The 2.4 board, for example,
// gives neither a system version nor a core count.
struct Expected {
  std::string file;
  SmbiosVersion version;
  std::string firmware_vendor;
  std::string board_product;
  std::optional<std::string> system_version;
  std::string chassis;
  std::size_t processors;
  // Compared with the first processor alone, not with a sum: the two-socket server row has 4 here,
  // not 8.
  std::optional<std::uint32_t> cores;
  std::size_t memory_devices;
  // Empty slots are counted in memory_devices too: the virtual machine has 128 devices, 127 of
  // them empty, so one module is installed.
  std::size_t empty_slots;
  bool virtual_machine;
};

// Values read by hand from each dump's decoded text.
const Expected dumps[] = {
    {"gigabyte-x399.bin", {3, 1, 1}, "American Megatrends Inc.", "X399 AORUS XTREME-CF", "Default string", "Desktop", 1, 32, 8, 0, false},
    {"msi-ms-7816.bin", {2, 8, 0}, "American Megatrends Inc.", "H87-G43 (MS-7816)", "1.0", "Desktop", 1, 4, 4, 0, false},
    {"gigabyte-ga-ma74gmt-s2.bin", {2, 4, 0}, "Award Software International, Inc.", "GA-MA74GMT-S2", std::nullopt, "Desktop", 1, std::nullopt, 4, 2, false},
    {"lenovo-thinkpad-t480.bin", {3, 0, 0}, "LENOVO", "20L8S07A14", "ThinkPad T480s", "Notebook", 1, 4, 2, 0, false},
    {"supermicro-x9dbl.bin", {2, 7, 0}, "American Megatrends Inc.", "X9DBL-3F/X9DBL-iF", "0123456789", "Main Server Chassis", 2, 4, 6, 0, false},
    {"vmware-vm.bin", {2, 7, 0}, "Phoenix Technologies LTD", "440BX Desktop Reference Platform", "None", "Other", 128, 1, 128, 127, true},
};

TEST(Smbios, RealDumpsGiveTheirIdentity) {
  for (const auto& e : dumps) {
    SCOPED_TRACE(e.file);
    const auto t = parse_dump(e.file);
    EXPECT_TRUE(t.complete);
    EXPECT_EQ(t.version, e.version);
    // The checks below dereference these three parts, so the test stops here if one is missing.
    ASSERT_TRUE(t.firmware && t.board && t.system);
    EXPECT_EQ(t.firmware->vendor, e.firmware_vendor);
    EXPECT_EQ(t.board->product, e.board_product);
    EXPECT_EQ(t.system->version, e.system_version);
    EXPECT_EQ(t.chassis, e.chassis);
    EXPECT_EQ(t.processors.size(), e.processors);
    if (!t.processors.empty()) {
      EXPECT_EQ(t.processors.front().cores, e.cores);
    }
    EXPECT_EQ(t.memory_devices.size(), e.memory_devices);
    const auto empty = std::count_if(t.memory_devices.begin(), t.memory_devices.end(), [](const auto& m) { return !m.installed; });
    EXPECT_EQ(static_cast<std::size_t>(empty), e.empty_slots);

    platform::FirmwareReading reading;
    const auto bytes = read_bytes(fixtures / e.file);
    // The same dump goes through assemble in the form a firmware reading has. The three version
    // numbers stay at zero because the entry point, passed as the first string, carries the
    // version itself.
    reading.tables = platform::FirmwareTables{std::string(bytes.begin(), bytes.begin() + 0x20), {}, {}, {},
                                              std::string(bytes.begin() + 0x20, bytes.end())};
    const auto hardware = assemble(reading, {}, std::nullopt, "test", false);
    ASSERT_TRUE(hardware.system);
    EXPECT_EQ(hardware.system->virtual_machine, e.virtual_machine);
  }
}

TEST(Smbios, ModulesOfADesktopBoard) {
  const auto t = parse_dump("gigabyte-x399.bin");
  ASSERT_EQ(t.memory_devices.size(), 8u);
  // Takes the first module present, whichever slot it is in, so the checks do not depend on which
  // slots are filled.
  const auto installed = std::find_if(t.memory_devices.begin(), t.memory_devices.end(), [](const auto& m) { return m.installed; });
  ASSERT_NE(installed, t.memory_devices.end());
  EXPECT_EQ(installed->type, "DDR4");
  EXPECT_EQ(installed->form_factor, "DIMM");
  EXPECT_TRUE(installed->size_bytes.has_value());
  EXPECT_TRUE(installed->part_number.has_value());
  EXPECT_EQ(t.memory_slots, 8u);
}

// ---- dmidecode, an independent decoder of the same dumps ----

using Fields = std::map<std::string, std::string>;

// The structures of one type as dmidecode decodes them: "Key: value" lines of each handle.
std::vector<Fields> dmidecode_records(const std::filesystem::path& dump, int type) {
  // The quotes keep a path with spaces in one shell argument. Standard error is dropped so that
  // dmidecode's warnings do not mix with the test's output.
  const std::string command = "/usr/sbin/dmidecode --from-dump '" + dump.string() + "' -t " + std::to_string(type) + " 2>/dev/null";
  // pclose runs on return through the deleter. If popen fails the pointer is null, the read loop
  // ends at once and the caller gets no records.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  std::vector<Fields> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A "Handle" line opens a new structure, and the field lines after it go to that last record.
    // Records therefore come out in dmidecode's order, which the callers match by index.
    if (line.rfind("Handle ", 0) == 0) {
      records.emplace_back();
      continue;
    }
    // Fields are indented by exactly one tab. A second tab marks an item of a list under a field,
    // and lines before the first handle belong to no structure.
    if (records.empty() || line.size() < 2 || line[0] != '\t' || line[1] == '\t') continue;
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    // In "\tVendor: LENOVO" the colon is at 7, so the key is the 6 characters from 1 and the value
    // starts at 9. A key repeated within one structure keeps its last value.
    records.back()[line.substr(1, colon - 1)] = line.substr(colon + 2);
  }
  return records;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Text made of spaces alone, or no text, has no first character to keep; without this return,
  // substr would be called with npos and throw.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Compares one text field with dmidecode's. A key that dmidecode does not print must be absent on
// our side as well; otherwise the outcome depends on whether we have a value.
void expect_text(const std::optional<std::string>& ours, const Fields& theirs, const std::string& key) {
  SCOPED_TRACE(key);
  const auto it = theirs.find(key);
  if (it == theirs.end()) {
    EXPECT_FALSE(ours.has_value());
    return;
  }
  const auto value = trimmed(it->second);
  if (!ours) {
    // dmidecode prints a placeholder where we store nothing: "Not Specified" for a string left out
    // and "<BAD INDEX>" for an index beyond the structure's strings.
    EXPECT_TRUE(value.empty() || value == "Not Specified" || value == "<BAD INDEX>") << value;
  } else if (ours->find("\xEF\xBF\xBD") == std::string::npos) {
    // Reached only when our text has no U+FFFD. Text with a replaced byte is left uncompared,
    // because dmidecode's rendering of such a byte need not be ours.
    EXPECT_EQ(*ours, value);
  }
}

void expect_number(const std::optional<std::uint32_t>& ours, const Fields& theirs, const std::string& key,
                   const std::string& unit) {
  SCOPED_TRACE(key);
  const auto it = theirs.find(key);
  if (it == theirs.end()) {
    EXPECT_FALSE(ours.has_value());
    return;
  }
  if (!ours) {
    EXPECT_EQ(it->second, "Unknown");
  } else {
    // The number is turned into dmidecode's text instead of parsing that text, so the unit is
    // checked too: 3200 with " MT/s" must read "3200 MT/s".
    EXPECT_EQ(it->second, std::to_string(*ours) + unit);
  }
}

std::optional<std::uint64_t> dmidecode_size(const std::string& text) {
  std::istringstream in(text);
  std::uint64_t amount = 0;
  std::string unit;
  // Text that does not start with a number, such as "No Module Installed" or "Unknown", fails the
  // extraction and gives nullopt.
  if (!(in >> amount >> unit)) return std::nullopt;
  // The shifts are powers of 1024: "16 GB" becomes 16 << 30, which is 17179869184 bytes. A unit
  // outside this map also gives nullopt.
  const std::map<std::string, int> shifts = {{"bytes", 0}, {"kB", 10}, {"KB", 10}, {"MB", 20}, {"GB", 30}, {"TB", 40}};
  const auto shift = shifts.find(unit);
  if (shift == shifts.end()) return std::nullopt;
  return amount << shift->second;
}

TEST(Smbios, AgreesWithDmidecode) {
  if (zirtavo::testing::test_platform::on_windows) GTEST_SKIP() << "dmidecode runs on Linux only";
  if (!std::filesystem::exists("/usr/sbin/dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  for (const auto& e : dumps) {
    SCOPED_TRACE(e.file);
    const auto path = fixtures / e.file;
    const auto t = parse_dump(e.file);

    const auto bios = dmidecode_records(path, 0);
    ASSERT_FALSE(bios.empty());
    expect_text(t.firmware->vendor, bios[0], "Vendor");
    expect_text(t.firmware->version, bios[0], "Version");
    expect_text(t.firmware->release_date, bios[0], "Release Date");

    const auto system = dmidecode_records(path, 1);
    ASSERT_FALSE(system.empty());
    // The first element names std::pair so that the type of the list can be deduced; the braced
    // elements after it are converted to that type.
    for (const auto& [ours, key] : {std::pair{t.system->manufacturer, "Manufacturer"}, {t.system->product, "Product Name"},
                                    {t.system->version, "Version"}, {t.system->serial, "Serial Number"},
                                    {t.system->sku, "SKU Number"}, {t.system->family, "Family"}}) {
      expect_text(ours, system[0], key);
    }

    const auto board = dmidecode_records(path, 2);
    ASSERT_FALSE(board.empty());
    expect_text(t.board->manufacturer, board[0], "Manufacturer");
    expect_text(t.board->product, board[0], "Product Name");
    expect_text(t.board->version, board[0], "Version");

    const auto chassis = dmidecode_records(path, 3);
    ASSERT_FALSE(chassis.empty());
    EXPECT_EQ(t.chassis, chassis[0].at("Type"));

    const auto processors = dmidecode_records(path, 4);
    // Entries are paired by index below, so both decoders must find the same number of processors
    // before any of them is compared.
    ASSERT_EQ(processors.size(), t.processors.size());
    for (std::size_t i = 0; i < processors.size(); ++i) {
      const auto& p = t.processors[i];
      expect_text(p.socket, processors[i], "Socket Designation");
      expect_text(p.version, processors[i], "Version");
      expect_number(p.max_speed_mhz, processors[i], "Max Speed", " MHz");
      expect_number(p.current_speed_mhz, processors[i], "Current Speed", " MHz");
      expect_number(p.cores, processors[i], "Core Count", "");
      expect_number(p.threads, processors[i], "Thread Count", "");
    }

    std::uint32_t slots = 0;
    for (const auto& array : dmidecode_records(path, 16)) {
      // Arrays with another use, such as flash or cache memory, do not add to the slots. The sum
      // covers boards that describe their memory in several arrays.
      if (array.at("Use") == "System Memory") slots += static_cast<std::uint32_t>(std::stoul(array.at("Number Of Devices")));
    }
    EXPECT_EQ(t.memory_slots.value_or(0), slots);

    const auto devices = dmidecode_records(path, 17);
    ASSERT_EQ(devices.size(), t.memory_devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& m = t.memory_devices[i];
      // A copy, not a reference: operator[] inserts a missing key, which a const map does not
      // allow. A key that dmidecode did not print then reads as an empty string.
      auto theirs = devices[i];
      expect_text(m.locator, theirs, "Locator");
      expect_text(m.bank, theirs, "Bank Locator");
      EXPECT_EQ(!m.installed, theirs["Size"] == "No Module Installed");
      // An empty slot has no module to describe, so the remaining fields are compared for
      // installed modules only.
      if (!m.installed) continue;
      if (m.size_bytes) {
        EXPECT_EQ(m.size_bytes, dmidecode_size(theirs["Size"]));
      } else {
        EXPECT_EQ(theirs["Size"], "Unknown");
      }
      EXPECT_EQ(m.type.value_or("<none>"), theirs["Type"]);
      EXPECT_EQ(m.form_factor.value_or("<none>"), theirs["Form Factor"]);
      expect_number(m.speed_mts, theirs, "Speed", " MT/s");
      expect_number(m.configured_speed_mts, theirs, "Configured Memory Speed", " MT/s");
      expect_number(m.rank, theirs, "Rank", "");
      expect_text(m.manufacturer, theirs, "Manufacturer");
      expect_text(m.part_number, theirs, "Part Number");
      expect_text(m.serial, theirs, "Serial Number");
      if (theirs.count("Configured Voltage") != 0) {
        if (m.configured_voltage_mv) {
          // stod reads the leading number of a text such as "1.2 V" and ignores the unit; 1200 mV
          // gives 1.2. The tolerance is half a millivolt, the finest difference our whole
          // millivolts can show.
          EXPECT_NEAR(*m.configured_voltage_mv / 1000.0, std::stod(theirs["Configured Voltage"]), 0.0005);
        } else {
          EXPECT_EQ(theirs["Configured Voltage"], "Unknown");
        }
      }
    }
  }
}

// ---- Hostile tables ----

// A structure of `type` with a formatted part of `length` bytes (header included) and strings.
std::vector<std::uint8_t> structure(std::uint8_t type, std::vector<std::uint8_t> body, std::vector<std::string> strings) {
  // The header is the type, the length and a handle, low byte first. The length counts these 4
  // bytes and the body but not the strings, so the body can have at most 251 bytes.
  std::vector<std::uint8_t> out = {type, static_cast<std::uint8_t>(4 + body.size()), 0x01, 0x00};
  out.insert(out.end(), body.begin(), body.end());
  for (const auto& s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  // The string area ends with a double NUL. After strings, the last one's own NUL is the first of
  // the two; without strings, both have to be written here.
  if (strings.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Type 127 closes a table. Its bytes are 127, 4, 1, 0 and then the two NULs of an empty string
// area.
const auto end_of_table = structure(127, {}, {});
// A system structure: manufacturer 1, product 2, version 0, serial 3.
const auto system_info = structure(1, {1, 2, 0, 3}, {"Maker", "Model", "SN1"});

TEST(Smbios, HostileTablesAreReadAsFarAsSound) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> table;
    bool complete;
    bool has_system;
  };
  // The length claims 0x40 = 64 bytes where 6 are left, so following it would read beyond the
  // table.
  auto past_end = join({system_info, {17, 0x40, 0x02, 0x00, 0, 0}});
  // A length of 2 is less than the header itself, so the start of the next structure cannot be
  // trusted, even though a proper end marker follows.
  auto short_header = join({system_info, {4, 2, 0, 0}, end_of_table});
  auto unterminated = join({system_info, {2, 8, 0, 0, 1, 2, 0, 0}});
  // "Board" runs up to the last byte with no NUL after it, so a search for the end of the strings
  // has to stop at the end of the table.
  unterminated.insert(unterminated.end(), {'B', 'o', 'a', 'r', 'd'});
  // Two bytes remain where a header needs four.
  auto cut_header = join({system_info, {1, 27}});
  const Case cases[] = {
      {"sound table", join({system_info, end_of_table}), true, true},
      {"length past the end", past_end, false, true},
      {"structure length under 4", short_header, false, true},
      {"strings without their double NUL", unterminated, false, true},
      {"header cut by the end", cut_header, false, true},
      {"empty table", {}, false, false},
      {"no end-of-table structure", system_info, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = parse_table(c.table, {3, 4, 0});
    EXPECT_EQ(t.complete, c.complete);
    // complete and problems must agree: a table read short has to say why, and a sound one has
    // nothing to report.
    EXPECT_EQ(t.problems.empty(), c.complete);
    EXPECT_EQ(t.system.has_value(), c.has_system);
    if (t.system) {
      // The structure read before the damage is kept, not thrown away with the rest.
      EXPECT_EQ(t.system->manufacturer, "Maker");
    }
  }
}

TEST(Smbios, StringIndexesZeroAndOutOfRangeAreAbsent) {
  const auto table = join({structure(1, {1, 0, 9, 2}, {"Maker", "SN"}), end_of_table});
  const auto t = parse_table(table, {2, 8, 0});
  ASSERT_TRUE(t.system);
  EXPECT_EQ(t.system->manufacturer, "Maker");
  EXPECT_FALSE(t.system->product.has_value());  // index 0
  EXPECT_FALSE(t.system->version.has_value());  // index 9 of 2
  EXPECT_EQ(t.system->serial, "SN");
  // The problem comes from index 9. Index 0 is the format's way of saying that there is no string,
  // and the sound table above uses it without a problem being reported.
  EXPECT_FALSE(t.problems.empty());
}

TEST(Smbios, StringsAreShownSafely) {
  const auto table = join({structure(1, {1, 2, 3, 0}, {"  Ma\x1b[2Jker  ", "\xff\xfe", "   "}), end_of_table});
  const auto t = parse_table(table, {2, 8, 0});
  ASSERT_TRUE(t.system);
  // The escape byte becomes one U+FFFD, so the rest of the sequence is harmless text on a
  // terminal. The outer spaces are dropped.
  EXPECT_EQ(t.system->manufacturer, "Ma\xEF\xBF\xBD[2Jker");
  // Each of the two invalid bytes gets its own replacement character, and the result is valid
  // UTF-8.
  EXPECT_EQ(t.system->product, "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A string of spaces is trimmed to nothing and then counts as absent, not as an empty version.
  EXPECT_FALSE(t.system->version.has_value());
}

TEST(Smbios, MemoryDeviceShorterThanItsVersionNeeds) {
  // A 2.8 memory device needs 0x28 bytes; this one stops after the size (0x0E bytes).
  std::vector<std::uint8_t> body(0x0E - 4, 0);
  // Offsets count from the start of the structure, so 4 is taken off to index the body. The size
  // is stored low byte first: 0x00 then 0x20 make 0x2000 = 8192.
  body[0x0C - 4] = 0x00;
  body[0x0D - 4] = 0x20;  // 8192 MB
  const auto t = parse_table(join({structure(17, body, {}), end_of_table}), {2, 8, 0});
  ASSERT_EQ(t.memory_devices.size(), 1u);
  EXPECT_TRUE(t.memory_devices[0].installed);
  EXPECT_EQ(t.memory_devices[0].size_bytes, std::uint64_t{8192} << 20);
  EXPECT_FALSE(t.memory_devices[0].locator.has_value());
  EXPECT_FALSE(t.memory_devices[0].speed_mts.has_value());
  // The end marker is there, yet the table is not complete: a structure too short for its version
  // is enough. The fields beyond its end are absent, not zero.
  EXPECT_FALSE(t.complete);
}

TEST(Smbios, EntryPointWithA4GiBTableReadsOnlyWhatIsThere) {
  std::vector<std::uint8_t> entry = {'_', 'S', 'M', '3', '_', 0, 0x18, 3, 4, 0, 1, 0,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  std::uint8_t sum = 0;
  for (const auto b : entry) sum = static_cast<std::uint8_t>(sum + b);
  // Byte 5 was 0 during the sum, so this value brings the total to 0 modulo 256. Here the sum is
  // 173 and the byte becomes 83.
  entry[5] = static_cast<std::uint8_t>(0x100 - sum);
  const auto table = join({system_info});
  const auto parsed = parse_smbios(entry, table);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, (SmbiosVersion{3, 4, 0}));
  EXPECT_TRUE(parsed->system.has_value());
  EXPECT_FALSE(parsed->complete);
  // The checksum is right, so the incomplete state above comes from the table, which stops well
  // before its announced length and has no end marker.
  EXPECT_EQ(std::count(parsed->problems.begin(), parsed->problems.end(), "entry point checksum is wrong"), 0);

  const auto entry_point = parse_entry_point(entry);
  ASSERT_TRUE(entry_point);
  // The entry point reports the length as announced; the limit to the bytes really present is
  // applied when the table is read.
  EXPECT_EQ(entry_point->table_length, 0xFFFFFFFFu);
  EXPECT_TRUE(entry_point->checksum_ok);
}

TEST(Smbios, EntryPointsThatAreNotOne) {
  // In order: no bytes, a 3.x anchor with nothing after it, a 2.x anchor cut after its length, and
  // enough bytes but no anchor.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, {'_', 'S', 'M', '3', '_'}, {'_', 'S', 'M', '_', 0, 0x1F}, std::vector<std::uint8_t>(32, 0)};
  for (const auto& bytes : bad) EXPECT_FALSE(parse_entry_point(bytes).has_value());
}

TEST(Smbios, TwoPointXTableShorterThanItsEntryPointSays) {
  const auto bytes = read_bytes(fixtures / "msi-ms-7816.bin");
  const std::span<const std::uint8_t> all(bytes);
  // The table is cut to 1000 bytes while its entry point still announces the full length. The
  // firmware structure lies before the cut and the memory devices after it.
  const auto parsed = parse_smbios(all.first(0x20), all.subspan(0x20, 1000));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->complete);
  EXPECT_TRUE(parsed->firmware.has_value());
  EXPECT_TRUE(parsed->memory_devices.empty());
}

}  // namespace
}  // namespace zirtavo::hardware

namespace zirtavo::hardware {
namespace {

TEST(DriverVersion, DecodedAsEachVendorWritesIt) {
  struct Case {
    std::uint32_t vendor;
    std::uint32_t packed;
    bool windows;
    const char* text;
  };
  // The packing depends on the vendor and, for 0x8086, on the system. 0x10DE uses four fields at
  // bits 22, 14, 6 and 0. On Windows 0x8086 splits at bit 14, so (101 << 14) | 4502 reads
  // "101.4502"; the other rows use bits 22, 12 and 0.
  const Case cases[] = {
      {0x10DE, (535u << 22) | (104u << 14) | (5u << 6), false, "535.104.5.0"},
      {0x10DE, (472u << 22) | (12u << 14), true, "472.12.0.0"},
      {0x8086, (101u << 14) | 4502u, true, "101.4502"},
      {0x8086, (23u << 22) | (1u << 12) | 4u, false, "23.1.4"},  // Mesa's driver on Linux
      {0x1002, (2u << 22) | (0u << 12) | 279u, true, "2.0.279"},
  };
  for (const auto& c : cases) EXPECT_EQ(driver_version_text(c.vendor, c.packed, c.windows), c.text);
}

TEST(Hypervisor, KnownByTheSystemsNames) {
  EXPECT_EQ(hypervisor_from_names("QEMU", "Standard PC (Q35 + ICH9, 2009)"), "QEMU");
  EXPECT_EQ(hypervisor_from_names("innotek GmbH", "VirtualBox"), "VirtualBox");
  EXPECT_EQ(hypervisor_from_names("Microsoft Corporation", "Virtual Machine"), "Hyper-V");
  // The same maker as the row above but another product: the maker's name alone must not turn a
  // physical laptop into a virtual machine.
  EXPECT_EQ(hypervisor_from_names("Microsoft Corporation", "Surface Laptop 4"), std::nullopt);
  EXPECT_EQ(hypervisor_from_names("LENOVO", "20L8S07A14"), std::nullopt);
}

}  // namespace
}  // namespace zirtavo::hardware

namespace zirtavo::hardware {
namespace {

// Windows hands the table over with its version alone, without an entry point.
TEST(Smbios, TableWithItsVersionAloneAsWindowsGivesIt) {
  const auto bytes = read_bytes(fixtures / "lenovo-thinkpad-t480.bin");
  platform::FirmwareReading reading;
  // The entry point is an empty string, so the version has to come from the three numbers. The
  // first 0x20 bytes of the dump are skipped because they are its entry point.
  reading.tables = platform::FirmwareTables{{}, 3, 0, 0, std::string(bytes.begin() + 0x20, bytes.end())};
  const auto record = assemble(reading, {}, std::nullopt, "-", true);
  EXPECT_EQ(record.source, "smbios");
  EXPECT_EQ(record.smbios_version, "3.0.0");
  // A missing entry point does not count as damage when the version is supplied this way.
  EXPECT_EQ(record.tables_intact, true);
  ASSERT_TRUE(record.system && record.memory);
  EXPECT_EQ(record.system->product, "20L8S07A14");
  EXPECT_EQ(record.system->chassis, "Notebook");
  EXPECT_EQ(record.memory->devices.size(), 2u);
}

// The record of each real dump, with disks, adapters, gaps and unanswered volumes beside it,
// written to its JSON form and read back strictly, is the record itself, whichever layout the
// text has.
TEST(HardwareJson, EveryRealDumpReadsBackAsTheSameRecord) {
  // The quotes in the first serial test JSON escaping. The second drive has empty texts and two
  // absent values, which must come back as they were, not as zero or false.
  const std::vector<platform::DriveFacts> drives = {
      {"nvme0n1", "Samsung SSD 970 EVO Plus 1TB", "", "S4EWNX0R\"123\"", "2B2QEXM7", 1000204886016, "NVMe", false,
       {"/", "/home"}},
      {"sdb", "", "", "", "", std::nullopt, "USB", std::nullopt, {}},
  };
  const std::vector<GraphicsFacts> adapters = {{"NVIDIA GeForce RTX 3060", 0x10de, (535u << 22) | (154u << 14) | (5u << 6), "NVIDIA", "535.154.05"},
                                               {"Intel(R) UHD Graphics 630", 0x8086, (1u << 22) | (3u << 12) | 255u, "", ""}};
  for (const auto& e : dumps) {
    SCOPED_TRACE(e.file);
    platform::FirmwareReading reading;
    const auto bytes = read_bytes(fixtures / e.file);
    reading.tables = platform::FirmwareTables{std::string(bytes.begin(), bytes.begin() + 0x20), {}, {}, {},
                                              std::string(bytes.begin() + 0x20, bytes.end())};
    // Borrowed from the row so that both true and false go through the round trip; it says nothing
    // about how the machine really boots.
    reading.uefi_boot = e.virtual_machine;
    auto written = assemble(reading, drives, adapters, "", false);
    written.gaps.push_back({"m\u00e9moire", std::string(needs_administrator)});
    // The space and the backslash in the second path must survive escaping and parsing.
    written.unanswered_volumes = {"/mnt/nas", "/media/camille/CL USB\\A"};
    ASSERT_TRUE(written.memory.has_value());
    ASSERT_FALSE(written.processors.empty());
    for (const auto layout : {json::Layout::indented, json::Layout::compact}) {
      const std::string text = json::dump(to_json(written), layout);
      const auto parsed = json::parse(text);
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      const auto read = read_hardware(*parsed);
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_TRUE(*read == written);
      // Writing the record again must give the same text, which also catches a difference in order
      // or format that comparing the records would not show.
      EXPECT_EQ(json::dump(to_json(*read), layout), text);
    }
  }
  // A record with nothing learned reads back too.
  const auto nothing = assemble(platform::FirmwareReading{}, {}, std::nullopt, "aucun", false);
  const auto parsed = json::parse(json::dump(to_json(nothing), json::Layout::compact));
  ASSERT_TRUE(parsed.has_value());
  const auto read = read_hardware(*parsed);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(*read == nothing);
  // Without firmware tables the source is the text "none", not an absent value, and it survives
  // the round trip.
  EXPECT_EQ(read->source, "none");
}

}  // namespace
}  // namespace zirtavo::hardware
