// The disk health parsers and verdict: real ATA SMART dumps decoded attribute
// by attribute and compared with Debian's skdump's decoding of the same bytes
// (captured beside each dump, see tests/fixtures/smart/ata/SOURCES.txt); NVMe
// health pages built for every critical-warning bit and counter width; hostile
// sectors (short, bad checksums, repeated ids, zero thresholds).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/smart_health.hpp"

namespace zirtavo::hardware {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path ata_dumps = fs::path(ZIRTAVO_FIXTURES) / "smart" / "ata";

// A file that cannot be opened gives an empty vector and no error; for a dump this shows up later
// as missing sections.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns an empty string when the file cannot be opened. The escapes have to go before the
// listing is matched, because the row pattern is anchored at both ends of a line and a leading
// "\x1b[1m" would make the row vanish from the comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // skdump highlights bad lines with terminal escapes, even into a file.
  return std::regex_replace(out.str(), std::regex("\x1b\\[[0-9;]*m"), "");
}

// The tagged sections of a dump: 4-byte tag, 32-bit big-endian length, the
// bytes.
std::map<std::string, Bytes> sections(const Bytes& dump) {
  std::map<std::string, Bytes> out;
  std::size_t at = 0;
  // Goes on only while a whole 8-byte header is left, so a few stray bytes at the end are ignored.
  while (at + 8 <= dump.size()) {
    const std::string tag(dump.begin() + at, dump.begin() + at + 4);
    // The highest byte comes first: 00 00 02 00 is 512.
    const std::size_t length =
        (std::size_t{dump[at + 4]} << 24) | (dump[at + 5] << 16) | (dump[at + 6] << 8) | dump[at + 7];
    at += 8;
    // A length that runs past the end stops the walk; the sections already found are kept and the
    // cut one is left out.
    if (at + length > dump.size()) break;
    // A tag that comes twice keeps its last section.
    out[tag] = Bytes(dump.begin() + at, dump.begin() + at + length);
    at += length;
  }
  return out;
}

struct Dump {
  std::string name;
  AtaHealth health;
};

// Feeds a dump's sections to the parser the way a live drive's answers would be. A missing SMDT,
// SMTH or IDFY is first reported with the path, and then the lookup with at() throws and ends the
// test.
Dump parse_dump(const fs::path& path) {
  const auto parts = sections(read_bytes(path));
  EXPECT_TRUE(parts.count("SMDT") && parts.count("SMTH") && parts.count("IDFY")) << path;
  // Stays empty when the dump has no SMST section, which stands for a drive whose status was not
  // read.
  std::optional<AtaStatusRegisters> status;
  if (const auto it = parts.find("SMST"); it != parts.end()) {
    // The dump keeps the verdict of RETURN STATUS; these are the registers that
    // say it.
    status = it->second.back() ? AtaStatusRegisters{0x4F, 0xC2} : AtaStatusRegisters{0xF4, 0x2C};
  }
  auto parsed = parse_ata_health(parts.at("SMDT"), std::span<const std::uint8_t>(parts.at("SMTH")), status,
                                 std::span<const std::uint8_t>(parts.at("IDFY")));
  EXPECT_TRUE(parsed.has_value()) << path << ": " << (parsed ? "" : parsed.error());
  // A failed parse has already been reported; the empty record lets the caller go on to its own
  // checks.
  return {path.filename().string(), parsed ? *parsed : AtaHealth{}};
}

// Collects the dumps and leaves out the two companion files of each. The extension cannot simply
// be required to be empty, since a dump name may contain a dot, as in "ST9100821AS--3.CME".
std::vector<fs::path> dump_paths() {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(ata_dumps)) {
    const auto name = entry.path().filename().string();
    if (name.find("--") != std::string::npos && entry.path().extension() != ".skdump" &&
        entry.path().extension() != ".power-on-ms") {
      paths.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes runs report failures in the same order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// One attribute row of skdump's listing.
struct OracleRow {
  // The two normalized values are -1 where the listing has n/a, a number that a byte can never
  // hold.
  int id, current, worst, threshold;
  std::string pretty, raw_hex, type, updates, good, good_past;
};

// Reads the attribute table out of a full skdump listing. The groups are id, name, current, worst,
// threshold, decoded value, raw bytes, type, updates, good now and good in the past; the name is
// matched but not kept. The decoded value is matched lazily because it may contain spaces, as
// "34.0 C" does.
std::vector<OracleRow> oracle_rows(const std::string& listing) {
  std::vector<OracleRow> rows;
  const std::regex row(
      R"(^ *(\d+) (\S+) +(\d+|n/a) +(\d+|n/a) +(\d+) +(.*?) +0x([0-9a-f]{12}) (prefail|old-age) (online|offline) +(yes|no|n/a) +(yes|no|n/a) *$)");
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Headings and other lines are skipped without a word, and so is a row the pattern does not
    // know. The caller therefore compares the number of rows with the number of attributes.
    if (!std::regex_match(line, m, row)) continue;
    // skdump writes n/a for a normalized value out of the kept range; -1 here.
    const auto value = [](const std::string& text) { return text == "n/a" ? -1 : std::stoi(text); };
    rows.push_back({std::stoi(m[1]), value(m[3]), value(m[4]), std::stoi(m[5]), m[6], m[7], m[8], m[9], m[10], m[11]});
  }
  return rows;
}

// Gives the text after "key: " up to the end of that line, or an empty string when the key is
// absent. The key must begin a line, so "Temperature" does not match inside a longer label. It is
// put into the pattern unescaped and must not contain regex characters.
std::string field(const std::string& listing, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(listing, m, std::regex("(^|\n)" + key + ": ([^\n]*)"))) return {};
  return m[2];
}

// Prints the bytes in the order the drive stores them, lowest first, as skdump does: a raw value
// of 0x1234 gives "341200000000".
std::string hex(const std::array<std::uint8_t, 6>& raw) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char two[3];
  for (const auto byte : raw) {
    std::snprintf(two, sizeof two, "%02x", byte);
    out += two;
  }
  return out;
}

TEST(AtaSmartDumps, EveryAttributeAgreesWithSkdump) {
  const auto paths = dump_paths();
  // Without a lower bound, a fixture folder that lost its dumps would pass with nothing compared.
  ASSERT_GE(paths.size(), 19u);
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const auto dump = parse_dump(path);
    const auto listing = read_text(path.string() + ".skdump");
    const auto rows = oracle_rows(listing);
    ASSERT_FALSE(rows.empty());
    // Rows and attributes are paired by index below, so a difference in number has to stop the
    // test here.
    ASSERT_EQ(dump.health.attributes.size(), rows.size());
    EXPECT_TRUE(dump.health.problems.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& mine = dump.health.attributes[i];
      const auto& theirs = rows[i];
      SCOPED_TRACE("attribute " + std::to_string(theirs.id));
      EXPECT_EQ(mine.id, theirs.id);
      // For an n/a the byte itself is not compared, only that the parser also calls it out of
      // range.
      if (theirs.current < 0) {
        EXPECT_FALSE(mine.current_valid());
      } else {
        EXPECT_EQ(mine.current, theirs.current);
      }
      if (theirs.worst < 0) {
        EXPECT_FALSE(mine.worst_valid());
      } else {
        EXPECT_EQ(mine.worst, theirs.worst);
      }
      ASSERT_TRUE(mine.threshold.has_value());
      EXPECT_EQ(*mine.threshold, theirs.threshold);
      EXPECT_EQ(hex(mine.raw), theirs.raw_hex);
      EXPECT_EQ(mine.prefailure, theirs.type == "prefail");
      EXPECT_EQ(mine.online, theirs.updates == "online");
      // skdump says "no" exactly where the value is at or below a non-zero
      // threshold.
      if (theirs.good != "n/a") {
        EXPECT_EQ(mine.failing_now(), theirs.good == "no");
      } else {
        EXPECT_FALSE(mine.failing_now());
      }
      // Where skdump gives no answer about the past, nothing is checked, unlike the current state
      // above.
      if (theirs.good_past != "n/a") {
        EXPECT_EQ(mine.failed_in_past(), theirs.good_past == "no");
      }
      // The sector counts, as skdump prints them where it knows the attribute's
      // layout.
      std::smatch sectors;
      // Matches whole counts such as "69 sectors"; any other wording leaves the raw value
      // unchecked here.
      if (std::regex_match(theirs.pretty, sectors, std::regex(R"((\d+) sectors)"))) {
        EXPECT_EQ(std::to_string(mine.raw_value), sectors[1].str());
      }
      std::smatch celsius;
      // Only whole degrees match: "34.0 C" is compared with a raw value of 34, while a fraction
      // such as "34.5 C" is passed over.
      if (std::regex_match(theirs.pretty, celsius, std::regex(R"((\d+)\.0 C)"))) {
        EXPECT_EQ(std::to_string(mine.raw_value), celsius[1].str());
      }
      // Attribute 12 is the power cycle count, which skdump prints as a bare number.
      if (theirs.id == 12 && theirs.pretty != "n/a") {
        EXPECT_EQ(std::to_string(mine.raw_value), theirs.pretty);
      }
    }
    // The drive's own assessment.
    const auto good = field(listing, "SMART Disk Health Good");
    if (good == "yes" || good == "no") {
      // The left side is optional, and an empty one equals neither true nor false, so a lost
      // status fails here as well.
      EXPECT_EQ(dump.health.self_assessment_passed, good == "yes");
    } else {
      EXPECT_FALSE(dump.health.self_assessment_passed.has_value()) << good;
    }
    // The counters a technician reads first.
    std::smatch bad;
    const auto bad_sectors = field(listing, "Bad Sectors");
    // skdump's figure is the sum of attributes 5 and 197, reallocated and pending sectors. A drive
    // that lacks one of them counts it as 0.
    if (std::regex_match(bad_sectors, bad, std::regex(R"((\d+) sectors)")) &&
        !std::regex_search(field(listing, "Quirks"), std::regex("(^| )(5|197)_"))) {
      // (A drive that skdump knows to use these attributes otherwise is left
      // out.)
      EXPECT_EQ(std::to_string(dump.health.reallocated_sectors.value_or(0) + dump.health.pending_sectors.value_or(0)),
                bad[1].str());
    }
    std::smatch temperature;
    const auto temperature_text = field(listing, "Temperature");
    if (std::regex_match(temperature_text, temperature, std::regex(R"((\d+)\.0 C)"))) {
      // An empty optional does not equal the number, so a temperature the parser missed is a
      // failure.
      EXPECT_EQ(dump.health.temperature_celsius, std::stoi(temperature[1]));
    }
    const auto cycles = field(listing, "Power Cycles");
    // The first character tells a count from n/a or other text. The cast matters because isdigit
    // is undefined for negative char values.
    if (!cycles.empty() && std::isdigit(static_cast<unsigned char>(cycles[0]))) {
      EXPECT_EQ(std::to_string(dump.health.power_cycles.value_or(0)), cycles);
    }
    // Power-on time in hours, where skdump reads the attribute as hours too.
    const auto power_text = read_text(path.string() + ".power-on-ms");
    // The check is left out when a quirk name contains "9_", when the companion file is missing or
    // empty, or when it does not start with a number.
    if (field(listing, "Quirks").find("9_") == std::string::npos && !power_text.empty() &&
        std::isdigit(static_cast<unsigned char>(power_text[0]))) {
      // Milliseconds to whole hours, the rest dropped: 15,757,200,000 ms is 4377 hours.
      EXPECT_EQ(dump.health.power_on_hours, std::stoull(power_text) / 3'600'000);
    }
  }
}

// Hand-read facts of three dumps and the verdicts they lead to.
TEST(AtaSmartDumps, VerdictsOfKnownDrives) {
  {
    // A laptop drive whose start-stop count attribute is at 1 against a
    // threshold of 20.
    const auto dump = parse_dump(ata_dumps / "ST9100821AS--3.CME");
    const auto judgement = judge(dump.health);
    EXPECT_EQ(judgement.verdict, HealthVerdict::bad);
    ASSERT_FALSE(judgement.reasons.empty());
    // The threshold reason stands first, so the drive's own status added none before it.
    EXPECT_EQ(judgement.reasons[0], "attribut 04 (Start_Stop_Count) à 1, seuil de 20 atteint");
    EXPECT_EQ(dump.health.temperature_celsius, 34);
    EXPECT_EQ(dump.health.power_on_hours, 4377u);
  }
  {
    // A drive whose own status says it fails, with reallocated and pending
    // sectors.
    const auto dump = parse_dump(ata_dumps / "Maxtor_96147H8--BAC51KJ0--2");
    const auto judgement = judge(dump.health);
    EXPECT_EQ(judgement.verdict, HealthVerdict::bad);
    EXPECT_EQ(judgement.reasons.front(), "l’autodiagnostic SMART du disque annonce une panne");
    // Searched for and not indexed, because reasons about thresholds may stand between the failed
    // status and the sector counts.
    EXPECT_NE(std::find(judgement.reasons.begin(), judgement.reasons.end(), "69 secteurs réalloués"),
              judgement.reasons.end());
    EXPECT_NE(std::find(judgement.reasons.begin(), judgement.reasons.end(), "2 secteurs en attente de réallocation"),
              judgement.reasons.end());
    // A high CRC count is kept as a fact; the rule table below shows that it does not affect the
    // verdict by itself.
    EXPECT_EQ(dump.health.crc_errors, 29259u);
  }
  {
    // A solid-state drive: its wear comes from the media wearout indicator.
    const auto dump = parse_dump(ata_dumps / "INTEL_SSDSA2CW120G3--4PC10302");
    ASSERT_TRUE(dump.health.wear_attribute.has_value());
    // The record names the attribute its wear figure came from, here 0xE9.
    EXPECT_EQ(*dump.health.wear_attribute, 0xE9);
    const auto* e9 = &*std::find_if(dump.health.attributes.begin(), dump.health.attributes.end(),
                                    [](const AtaAttribute& a) { return a.id == 0xE9; });
    // The normalized value counts down from 100 as the flash wears, so a current value of 98 means
    // 2 % used.
    EXPECT_EQ(dump.health.wear_used_percent, 100 - e9->current);
  }
}

TEST(AtaSmartDumps, EveryDumpGetsAVerdictWithReasons) {
  std::map<HealthVerdict, int> seen;
  for (const auto& path : dump_paths()) {
    const auto judgement = judge(parse_dump(path).health);
    // A good verdict needs a reason as well, so the list may not be empty for any dump.
    EXPECT_FALSE(judgement.reasons.empty()) << path;
    ++seen[judgement.verdict];
  }
  // The dumps were published as "bad or weird drives": most are not good.
  EXPECT_GT(seen[HealthVerdict::bad] + seen[HealthVerdict::caution], seen[HealthVerdict::good]);
}

// ---- Built ATA sectors ----

struct Entry {
  // One attribute as both sectors need it: the data sector takes all but the threshold, the
  // threshold sector takes the id and the threshold. The default flags set the pre-failure and
  // online bits, so a short initializer describes an ordinary critical attribute.
  std::uint8_t id, current, worst, threshold;
  std::uint64_t raw = 0;
  std::uint16_t flags = 0x0003;
};

// Sets the last byte so that all 512 add up to 0 modulo 256: if the first 511 sum to 0x1E5, the
// byte becomes 0x1B. It has to run after the last write to the sector, since any later change
// breaks the sum, which two tests below rely on.
void seal(Bytes& sector) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < 512; ++i) sum += sector[i];
  sector[511] = static_cast<std::uint8_t>(-sum);
}

// Builds a valid SMART data sector. Entries fill the 12-byte slots from offset 2, and the unused
// slots keep id 0, which the parser does not report as attributes. The number of entries is not
// checked; the ATA layout has 30 slots.
Bytes data_sector(const std::vector<Entry>& entries) {
  Bytes sector(512, 0);
  sector[0] = 0x10;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto* e = sector.data() + 2 + 12 * i;
    e[0] = entries[i].id;
    // Flags are 16 bits with the low byte first.
    e[1] = static_cast<std::uint8_t>(entries[i].flags);
    e[2] = static_cast<std::uint8_t>(entries[i].flags >> 8);
    e[3] = entries[i].current;
    e[4] = entries[i].worst;
    // The raw value takes six bytes, lowest first, and bits above 48 are dropped: 0x2D001424
    // becomes 24 14 00 2D 00 00.
    for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<std::uint8_t>(entries[i].raw >> (8 * b));
  }
  seal(sector);
  return sector;
}

// The matching threshold sector: the same slots and ids, with the threshold in the byte right
// after the id.
Bytes threshold_sector(const std::vector<Entry>& entries) {
  Bytes sector(512, 0);
  sector[0] = 0x10;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    sector[2 + 12 * i] = entries[i].id;
    sector[3 + 12 * i] = entries[i].threshold;
  }
  seal(sector);
  return sector;
}

// Builds both sectors from one list and parses them. The status defaults to a passing one, so a
// test about attributes gets no reason from the drive's own assessment; pass std::nullopt for a
// status that was not read. No IDENTIFY data is given.
AtaHealth parse_entries(const std::vector<Entry>& entries,
                        std::optional<AtaStatusRegisters> status = AtaStatusRegisters{0x4F, 0xC2}) {
  const auto data = data_sector(entries);
  const auto thresholds = threshold_sector(entries);
  auto parsed = parse_ata_health(data, std::span<const std::uint8_t>(thresholds), status);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? *parsed : AtaHealth{};
}

TEST(AtaSmartSectors, ShortOrBadDataSectorsAreRefused) {
  auto data = data_sector({{0x05, 100, 100, 10}});
  EXPECT_FALSE(parse_ata_health(std::span(data).first(511)));
  EXPECT_FALSE(parse_ata_health({}));
  // Byte 100 lies in an unused slot, so the one flipped bit changes no attribute and just the
  // checksum can object.
  data[100] ^= 1;
  const auto bad = parse_ata_health(data);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("somme de contrôle"), std::string::npos);
}

TEST(AtaSmartSectors, ABadThresholdsSectorIsLeftOutAndNamed) {
  // The value 5 is under its threshold of 10, so the attribute would count as failing if the
  // broken sector were used after all.
  const std::vector<Entry> entries = {{0x05, 5, 5, 10}};
  const auto data = data_sector(entries);
  auto thresholds = threshold_sector(entries);
  thresholds[3] = 11;  // the checksum no longer adds up
  const auto parsed = parse_ata_health(data, std::span<const std::uint8_t>(thresholds));
  ASSERT_TRUE(parsed);
  // Bad thresholds do not refuse the whole parse: the attributes stay, without thresholds, and one
  // problem line tells why.
  EXPECT_FALSE(parsed->thresholds_read);
  ASSERT_EQ(parsed->problems.size(), 1u);
  EXPECT_FALSE(parsed->attributes[0].threshold.has_value());
  EXPECT_FALSE(parsed->attributes[0].failing_now());
  // Nothing could have said "bad": the verdict does not say "good" either.
  EXPECT_EQ(judge(*parsed).verdict, HealthVerdict::unknown);
  // A sector that is too short is treated like one with a bad checksum.
  const auto short_one = parse_ata_health(data, std::span<const std::uint8_t>(thresholds).first(100));
  ASSERT_TRUE(short_one);
  EXPECT_FALSE(short_one->thresholds_read);
}

TEST(AtaSmartSectors, RepeatedIdsKeepTheFirst) {
  // The second entry is under its threshold and has another count, so keeping it or merging the
  // two would show in the checks below.
  const auto health = parse_entries({{0x05, 100, 100, 10, 3}, {0x05, 1, 1, 10, 99}});
  ASSERT_EQ(health.attributes.size(), 1u);
  EXPECT_EQ(health.reallocated_sectors, 3u);
  ASSERT_EQ(health.problems.size(), 1u);
  EXPECT_NE(health.problems[0].find("05"), std::string::npos);
}

TEST(AtaSmartSectors, ZeroThresholdsAndUnkeptValuesNeverFail) {
  // Three ways not to fail: a zero threshold, a current value of 0, and values of 0xFE and 0xFF.
  // The kept range is 1 to 253, so 0 and 254 do not count as being below 50. The fourth entry sits
  // at the upper end of that range.
  const auto health =
      parse_entries({{0x01, 1, 1, 0}, {0x03, 0, 0, 50}, {0x04, 0xFE, 0xFF, 50}, {0x0A, 0xFD, 0xFD, 0xFD}});
  for (const auto& a : health.attributes) {
    // The counterexample, checked after the loop.
    if (a.id == 0x0A) continue;
    EXPECT_FALSE(a.failing_now()) << int(a.id);
    EXPECT_FALSE(a.failed_in_past()) << int(a.id);
  }
  // 253 at a threshold of 253 is at it.
  EXPECT_TRUE(health.attributes[3].failing_now());
}

TEST(AtaSmartSectors, RawLayouts) {
  const auto health = parse_entries({
      {0x05, 100, 100, 10, 0x0000'0001'0007},  // a second count in the upper word
      {0x09, 100, 100, 0, 0x00AB'2C00'1234},   // minutes in the fourth byte
      {0xC2, 100, 100, 0, 0x0000'2D00'1424},   // 36 now, 20 and 45 seen
      {0xC5, 100, 100, 0, 0x0100'0000'0002},   // a full 48-bit count
      {0xC7, 200, 200, 0, 0xFFFF'FFFF'FFFF},
  });
  // Only the low 16 bits count: 0x0001'0007 is 7, not 65543.
  EXPECT_EQ(health.reallocated_sectors, 7u);
  // Only the low three bytes are hours, 0x001234 or 4660; the 0x2C in the fourth byte is left out.
  EXPECT_EQ(health.power_on_hours, 0x001234u);
  // The lowest byte is the current temperature, 0x24 or 36 °C. The 20 and 45 in higher bytes must
  // not leak into it.
  EXPECT_EQ(health.temperature_celsius, 0x24);
  // All six bytes count here, 2^40 + 2, so a 16-bit reading would wrongly give 2.
  EXPECT_EQ(health.pending_sectors, 0x0100'0000'0002u);
  EXPECT_EQ(health.crc_errors, 0xFFFF'FFFF'FFFFu);
  EXPECT_EQ(health.attributes[0].raw_layout, "raw16");
  EXPECT_EQ(health.attributes[1].raw_layout, "raw24");
  EXPECT_EQ(health.attributes[2].raw_layout, "temperature");
  // Whatever the layout, the six raw bytes are kept as they were stored.
  EXPECT_EQ(health.attributes[4].raw, (std::array<std::uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(health.attributes[3].name, "Current_Pending_Sector_Count");
}

// The drive answers through two registers: 0x4F, 0xC2 for passed and 0xF4, 0x2C for failed.
// Another pair, even one that mixes the halves of both, is no answer and must not be read as
// either.
TEST(AtaSmartSectors, SelfAssessmentRegisters) {
  EXPECT_EQ(self_assessment_passed({0x4F, 0xC2}), true);
  EXPECT_EQ(self_assessment_passed({0xF4, 0x2C}), false);
  EXPECT_EQ(self_assessment_passed({0x00, 0x00}), std::nullopt);
  EXPECT_EQ(self_assessment_passed({0x4F, 0x2C}), std::nullopt);
}

// The reasons are compared as a whole list, so their order and their exact wording are part of the
// expectation.
struct AtaVerdictCase {
  std::string what;
  std::vector<Entry> entries;
  std::optional<AtaStatusRegisters> status;
  HealthVerdict verdict;
  std::vector<std::string> reasons;
};

TEST(AtaVerdict, RuleTable) {
  const AtaStatusRegisters passed{0x4F, 0xC2}, failed{0xF4, 0x2C};
  // The rows fix the rules: a failed status or a value at its threshold is bad; sector counts and
  // a past failure are caution; CRC errors alone change nothing. Reasons of a bad verdict come
  // before those of caution, and a count of 1 takes the singular.
  const AtaVerdictCase cases[] = {
      {"healthy",
       {{0x05, 100, 100, 10}, {0xC5, 100, 100, 0}},
       passed,
       HealthVerdict::good,
       {"aucun signe de défaillance dans les attributs SMART"}},
      {"failed status",
       {{0x05, 100, 100, 10}},
       failed,
       HealthVerdict::bad,
       {"l’autodiagnostic SMART du disque annonce une panne"}},
      {"at its threshold now",
       {{0x05, 10, 10, 10}},
       passed,
       HealthVerdict::bad,
       {"attribut 05 (Reallocated_Sector_Count) à 10, seuil de 10 atteint"}},
      {"one reallocated", {{0x05, 100, 100, 10, 1}}, passed, HealthVerdict::caution, {"1 secteur réalloué"}},
      {"counts",
       {{0x05, 100, 100, 10, 3}, {0xC5, 100, 100, 0, 2}, {0xC6, 100, 100, 0, 1}},
       passed,
       HealthVerdict::caution,
       {"3 secteurs réalloués", "2 secteurs en attente de réallocation", "1 secteur non corrigible"}},
      {"failed in the past",
       {{0xC7, 200, 5, 10}},
       passed,
       HealthVerdict::caution,
       {"attribut C7 (UDMA_CRC_Error_Count) a atteint son seuil par le passé "
        "(pire valeur 5, seuil 10)"}},
      {"CRC errors alone",
       {{0xC7, 200, 200, 0, 40}},
       passed,
       HealthVerdict::good,
       {"aucun signe de défaillance dans les attributs SMART"}},
      {"bad before caution",
       {{0x05, 5, 5, 10, 600}},
       failed,
       HealthVerdict::bad,
       {"l’autodiagnostic SMART du disque annonce une panne",
        "attribut 05 (Reallocated_Sector_Count) à 5, seuil de 10 atteint", "600 secteurs réalloués"}},
      {"status not read, thresholds read",
       {{0x05, 100, 100, 10}},
       std::nullopt,
       HealthVerdict::good,
       {"aucun signe de défaillance dans les attributs SMART"}},
  };
  for (const auto& c : cases) {
    // Thresholds are readable in each row, which is why a missing status can still end in good;
    // with neither of them the verdict is unknown, as tested above.
    const auto judgement = judge(parse_entries(c.entries, c.status));
    EXPECT_EQ(judgement.verdict, c.verdict) << c.what;
    EXPECT_EQ(judgement.reasons, c.reasons) << c.what;
  }
}

TEST(AtaVerdict, WearCountsOnlyOnSolidStateDrives) {
  // The threshold is 0, so the value 8 cannot fail as an attribute and the verdict rests on wear
  // alone.
  const auto data = data_sector({{0xE9, 8, 8, 0}});
  const auto thresholds = threshold_sector({{0xE9, 8, 8, 0}});
  Bytes identify(512, 0);
  // IDENTIFY words are 16 bits with the low byte first, so word 217 starts at byte 434.
  identify[434] = 1;  // word 217: non-rotating
  const auto ssd = parse_ata_health(data, std::span<const std::uint8_t>(thresholds), AtaStatusRegisters{0x4F, 0xC2},
                                    std::span<const std::uint8_t>(identify));
  ASSERT_TRUE(ssd);
  // 100 minus the current value of 8.
  EXPECT_EQ(ssd->wear_used_percent, 92);
  const auto judgement = judge(*ssd);
  EXPECT_EQ(judgement.verdict, HealthVerdict::caution);
  EXPECT_EQ(judgement.reasons, std::vector<std::string>{"usure : 92 % de la durée de vie prévue utilisée"});
  identify[434] = 0x20;
  // 0x1C20 is 7200. The SMART sectors are unchanged, so the rotation rate alone makes the wear
  // figure disappear.
  identify[435] = 0x1C;  // 7200 rpm
  const auto disk = parse_ata_health(data, std::span<const std::uint8_t>(thresholds), AtaStatusRegisters{0x4F, 0xC2},
                                     std::span<const std::uint8_t>(identify));
  ASSERT_TRUE(disk);
  EXPECT_FALSE(disk->wear_used_percent.has_value());
}

// ---- NVMe health pages ----

Bytes nvme_page() {
  // A healthy page to start from: no warning bits, spare at 100 % against a threshold of 10 %, 3 %
  // used, counters at zero. Tests then change just what they are about.
  Bytes page(512, 0);
  // The low byte of the temperature; with the next byte it makes 0x013D, 317 K or 44 °C.
  page[1] = 0x3D;  // 317 K
  page[2] = 0x01;
  page[3] = 100;
  page[4] = 10;
  page[5] = 3;
  return page;
}

// Writes a 128-bit counter, lowest byte first, over all 16 bytes from the offset. The low half
// comes first in the arguments, while Counter128 below is built with the high half first.
void put(Bytes& page, std::size_t offset, std::uint64_t low, std::uint64_t high = 0) {
  for (int b = 0; b < 8; ++b) {
    page[offset + b] = static_cast<std::uint8_t>(low >> (8 * b));
    page[offset + 8 + b] = static_cast<std::uint8_t>(high >> (8 * b));
  }
}

TEST(NvmeHealthPage, FieldsAtTheirOffsets) {
  auto page = nvme_page();
  // Each counter gets its own number, so two fields read from each other's offsets cannot go
  // unnoticed.
  put(page, 32, 1);
  put(page, 48, 2);
  put(page, 64, 3);
  put(page, 80, 4);
  put(page, 96, 5);
  put(page, 112, 6);
  put(page, 128, 7);
  put(page, 144, 8);
  put(page, 160, 9);
  put(page, 176, 10);
  // The two temperature times are 4 bytes wide, unlike the counters before them.
  page[192] = 11;
  page[196] = 12;
  page[200] = 0x2C;  // sensor 1: 300 K
  page[201] = 0x01;
  page[204] = 0x36;  // sensor 3: 310 K; sensor 2 is not implemented
  page[205] = 0x01;
  const auto h = parse_nvme_health(page);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->temperature_celsius, 44);
  EXPECT_EQ(h->available_spare, 100);
  EXPECT_EQ(h->spare_threshold, 10);
  EXPECT_EQ(h->percentage_used, 3);
  const Counter128* counters[] = {&h->data_units_read,     &h->data_units_written,      &h->host_read_commands,
                                  &h->host_write_commands, &h->controller_busy_minutes, &h->power_cycles,
                                  &h->power_on_hours,      &h->unsafe_shutdowns,        &h->media_errors,
                                  &h->error_log_entries};
  // The list follows the order of the page, so entry i must hold i + 1.
  for (std::size_t i = 0; i < std::size(counters); ++i) EXPECT_EQ(*counters[i], (Counter128{0, i + 1})) << i;
  EXPECT_EQ(h->warning_temperature_minutes, 11u);
  EXPECT_EQ(h->critical_temperature_minutes, 12u);
  // A sensor that reads 0 is left out, so the list closes up: 27 and 37 are sensors 1 and 3, and
  // the position no longer gives the sensor number.
  EXPECT_EQ(h->sensor_temperatures_celsius, (std::vector<int>{27, 37}));
  // Nine media errors are the one fact of note.
  EXPECT_EQ(judge(*h).reasons, std::vector<std::string>{"9 erreurs de support ou d’intégrité des données"});
}

TEST(NvmeHealthPage, CounterWidths) {
  struct Case {
    std::uint64_t low, high;
    std::string text;
    json::Record json;
  };
  // Up to 2^64 - 1 the JSON value is a number; from 2^64 on it is the same decimal digits as text.
  // The two rows on either side of that limit matter most, and the last row, 2^127 + 1, uses both
  // ends of the counter.
  const Case cases[] = {
      {0, 0, "0", 0},
      {255, 0, "255", 255},
      {0xFFFF'FFFF, 0, "4294967295", 4294967295u},
      {UINT64_MAX, 0, "18446744073709551615", UINT64_MAX},
      {0, 1, "18446744073709551616", "18446744073709551616"},
      {UINT64_MAX, UINT64_MAX, "340282366920938463463374607431768211455", "340282366920938463463374607431768211455"},
      {0x0000'0000'0000'0001, 0x8000'0000'0000'0000, "170141183460469231731687303715884105729",
       "170141183460469231731687303715884105729"},
  };
  for (const auto& c : cases) {
    auto page = nvme_page();
    put(page, 160, c.low, c.high);  // media errors
    // A second field with the same value shows that the halves are not swapped: high comes first
    // in Counter128.
    put(page, 48, c.low, c.high);   // data units written
    const auto h = parse_nvme_health(page);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->media_errors.text(), c.text);
    EXPECT_EQ(h->data_units_written, (Counter128{c.high, c.low}));
    EXPECT_EQ(counter_json(h->media_errors), c.json);
  }
}

TEST(NvmeHealthPage, EveryCriticalWarningBitIsNamedAndBad) {
  // Bits 6 and 7 have no meaning of their own but still get a name and a bad verdict, so a set bit
  // is never dropped in silence.
  const std::pair<int, std::string> bits[] = {
      {0, "spare_below_threshold"},  {1, "temperature"},
      {2, "reliability_degraded"},   {3, "read_only"},
      {4, "volatile_backup_failed"}, {5, "persistent_memory_unreliable"},
      {6, "reserved_bit_6"},         {7, "reserved_bit_7"},
  };
  for (const auto& [bit, key] : bits) {
    auto page = nvme_page();
    page[0] = static_cast<std::uint8_t>(1u << bit);
    const auto h = parse_nvme_health(page);
    ASSERT_TRUE(h);
    EXPECT_EQ(critical_warning_keys(h->critical_warning), std::vector<std::string>{key});
    const auto judgement = judge(*h);
    EXPECT_EQ(judgement.verdict, HealthVerdict::bad) << key;
    ASSERT_EQ(judgement.reasons.size(), 1u) << key;
    // Finding the text at position 0 makes this a prefix check; the part after the prefix is not
    // compared here.
    EXPECT_EQ(judgement.reasons[0].rfind("avertissement critique du disque : ", 0), 0u) << judgement.reasons[0];
  }
  auto page = nvme_page();
  // Bits 0 to 5 together give one reason each, in bit order, so index 3 is the read-only bit.
  page[0] = 0x3F;
  const auto all = judge(*parse_nvme_health(page));
  EXPECT_EQ(all.reasons.size(), 6u);
  EXPECT_EQ(all.reasons[3], "avertissement critique du disque : support passé en lecture seule");
}

TEST(NvmeHealthPage, ShortPagesAreRefused) {
  const auto page = nvme_page();
  for (const std::size_t size : {0, 1, 200, 511}) {
    const auto h = parse_nvme_health(std::span(page).first(size));
    ASSERT_FALSE(h) << size;
    // The message gives the size that was received, such as "511 octets".
    EXPECT_NE(h.error().find(std::to_string(size) + " octets"), std::string::npos);
  }
  Bytes longer = page;
  // Extra bytes after the first 512 do not make a page invalid.
  longer.resize(4096, 0xFF);
  EXPECT_TRUE(parse_nvme_health(longer));
}

TEST(NvmeVerdict, RuleTable) {
  struct Case {
    std::string what;
    std::uint8_t spare, threshold, used;
    std::uint64_t media_errors;
    HealthVerdict verdict;
    std::vector<std::string> reasons;
  };
  // The rows sit on the limits: spare under its threshold is bad, exactly at it is caution, and a
  // threshold of 0 switches the comparison off, or 0 against 0 would be caution. Wear of 89 % is
  // still good and 90 % is caution; even 255 % stays at caution.
  const Case cases[] = {
      {"healthy", 100, 10, 3, 0, HealthVerdict::good, {"aucun signe de défaillance dans le journal de santé NVMe"}},
      {"spare below", 5, 10, 3, 0, HealthVerdict::bad, {"réserve de secours à 5 %, sous son seuil de 10 %"}},
      {"spare at", 10, 10, 3, 0, HealthVerdict::caution, {"réserve de secours à son seuil (10 %)"}},
      {"no threshold", 0, 0, 3, 0, HealthVerdict::good, {"aucun signe de défaillance dans le journal de santé NVMe"}},
      {"worn", 100, 10, 90, 0, HealthVerdict::caution, {"usure : 90 % de la durée de vie prévue utilisée"}},
      {"almost worn",
       100,
       10,
       89,
       0,
       HealthVerdict::good,
       {"aucun signe de défaillance dans le journal de santé NVMe"}},
      {"past its life", 100, 10, 255, 0, HealthVerdict::caution, {"usure : 255 % de la durée de vie prévue utilisée"}},
      {"one media error", 100, 10, 3, 1, HealthVerdict::caution, {"1 erreur de support ou d’intégrité des données"}},
      {"media errors", 100, 10, 3, 12, HealthVerdict::caution, {"12 erreurs de support ou d’intégrité des données"}},
  };
  for (const auto& c : cases) {
    // The warning byte stays 0 in each row, so a low spare is judged from the two numbers and not
    // from the drive's own warning bit.
    auto page = nvme_page();
    page[3] = c.spare;
    page[4] = c.threshold;
    page[5] = c.used;
    put(page, 160, c.media_errors);
    const auto judgement = judge(*parse_nvme_health(page));
    EXPECT_EQ(judgement.verdict, c.verdict) << c.what;
    EXPECT_EQ(judgement.reasons, c.reasons) << c.what;
  }
}

TEST(DiskHealthJson, VerdictFirstAndEveryKey) {
  auto page = nvme_page();
  // Bits 0 and 3, which come out below as two warning names in bit order.
  page[0] = 0x09;
  const auto health = disk_health(*parse_nvme_health(page));
  const auto j = to_json(health);
  // The key order is part of the format: whoever opens the record sees the verdict first.
  EXPECT_EQ(j.begin().key(), "verdict");
  EXPECT_EQ(j["verdict"], "bad");
  EXPECT_EQ(j["verdict_text"], "Mauvais");
  EXPECT_EQ(j["protocol"], "nvme");
  EXPECT_EQ(j["nvme"]["critical_warnings"], (json::Record{"spare_below_threshold", "read_only"}));
  // The protocol that does not apply keeps its key, with null as the value.
  EXPECT_TRUE(j["ata"].is_null());
  const auto none = to_json(unknown_health("disque virtuel sans données SMART"));
  EXPECT_EQ(none["verdict_text"], "Inconnu");
  // The text given to unknown_health becomes the single reason, so an unknown verdict explains
  // itself as well.
  EXPECT_EQ(none["reasons"], (json::Record{"disque virtuel sans données SMART"}));
}

}  // namespace
}  // namespace zirtavo::hardware
