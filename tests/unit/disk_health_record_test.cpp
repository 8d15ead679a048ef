// A disk's health in the hardware record: written, read back by the strict reader to the same
// record (NVMe counters past 64 bits, every attribute of a real ATA dump, an unknown disk), and
// records that contradict themselves refused with their position.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/json_reader.hpp"
#include "hardware/hardware.hpp"
#include "report/hardware_reader.hpp"

namespace zirtavo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Cuts the sections out of a real dump at fixed offsets and turns the parse into a health record.
// One problem line is added by hand so that the round trip also covers a filled problem list.
hardware::DiskHealth real_ata_health() {
  std::ifstream in(std::filesystem::path(ZIRTAVO_FIXTURES) / "smart/ata/Maxtor_96147H8--BAC51KJ0--2", std::ios::binary);
  const Bytes dump{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // IDFY, SMST, SMDT, SMTH, each after an 8-byte tag and length.
  const auto section = [&](std::size_t at) { return std::span<const std::uint8_t>(dump).subspan(at, 512); };
  // Each section follows its own 8-byte header, so the offsets add up: IDFY data at 8, the 4 bytes
  // of SMST at 528, SMDT at 540, SMTH at 1060. A dump with other section sizes or another order
  // would hand the parser the wrong bytes.
  const auto identify = section(8), data = section(8 + 512 + 8 + 4 + 8),
             thresholds = section(8 + 512 + 8 + 4 + 8 + 512 + 8);
  // The pair 0xF4, 0x2C is how a drive reports its own failure; it is given by hand here, not read
  // from SMST.
  auto parsed = hardware::parse_ata_health(data, thresholds, hardware::AtaStatusRegisters{0xF4, 0x2C}, identify);
  EXPECT_TRUE(parsed.has_value());
  parsed->problems.push_back("seuils SMART illisibles (essai)");
  return hardware::disk_health(*parsed);
}

hardware::DiskHealth nvme_health() {
  Bytes page(512, 0);
  // 0x24 sets bits 2 and 5, so two critical warnings have to be named and read back.
  page[0] = 0x24;
  page[1] = 0x01;  // 1 K: -272 °C, the lowest the drive can say
  page[3] = 4;
  page[4] = 10;
  for (int b = 0; b < 16; ++b) page[32 + b] = 0xFF;  // 2^128 - 1 units read
  // Counters are 16 bytes, lowest byte first, so a 1 in byte 8 is worth 2^64.
  page[48 + 8] = 1;                                  // 2^64 units written
  page[160] = 7;
  // 0x012C is 300 K in the first sensor, 27 °C.
  page[200] = 0x2C;
  page[201] = 0x01;
  return hardware::disk_health(*hardware::parse_nvme_health(page));
}

// The tests below address the disks by index: 0 is NVMe, 1 is ATA, 2 has a health record with an
// unknown verdict, 3 has no health at all. Keep this order when adding a disk.
hardware::Hardware record() {
  hardware::Hardware h;
  h.source = "none";
  for (auto [name, health] : std::initializer_list<std::pair<const char*, hardware::DiskHealth>>{
           {"nvme0n1", nvme_health()},
           {"sda", real_ata_health()},
           {"vda", hardware::unknown_health("disque virtuel sans données SMART")}}) {
    hardware::Disk disk;
    disk.name = name;
    disk.health = health;
    h.disks.push_back(disk);
  }
  hardware::Disk unasked;  // a disk that was not asked
  unasked.name = "sdz";
  h.disks.push_back(unasked);
  return h;
}

TEST(DiskHealthRecord, ReadsBackToTheSameRecord) {
  const auto written = record();
  ASSERT_TRUE(written.disks[1].health->ata.has_value());
  // Guards the comparison below: a parse that lost most attributes would still round-trip to an
  // equal record.
  ASSERT_GE(written.disks[1].health->ata->attributes.size(), 20u);
  for (const auto layout : {json::Layout::indented, json::Layout::compact}) {
    const auto text = json::dump(hardware::to_json(written), layout);
    const auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const auto read = read_hardware(*parsed);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(*read == written);
    // Equal records are not enough; writing the read record again must give the same text, so key
    // order and number forms survive too.
    EXPECT_EQ(json::dump(hardware::to_json(*read), layout), text);
  }
  const auto j = hardware::to_json(written);
  // Values past 64 bits are written as decimal text: 2^128 - 1 here, 2^64 on the next line.
  EXPECT_EQ(j["disks"][0]["health"]["nvme"]["data_units_read"], "340282366920938463463374607431768211455");
  EXPECT_EQ(j["disks"][0]["health"]["nvme"]["data_units_written"], "18446744073709551616");
  EXPECT_EQ(j["disks"][0]["health"]["nvme"]["temperature_celsius"], -272);
  // A disk that was not asked keeps its `health` key, with null as the value.
  EXPECT_TRUE(j["disks"][3]["health"].is_null());
}

// Each change makes a record that no writer makes; the reader says where.
TEST(DiskHealthRecord, ContradictionsAreRefused) {
  // The unchanged record is valid, so each refusal below comes from the one change made to it.
  const auto base = hardware::to_json(record());
  struct Case {
    std::string what;
    std::function<void(json::Record&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"verdict text", [](json::Record& r) { r["disks"][0]["health"]["verdict_text"] = "Bon"; }, "`verdict_text`"},
      {"unknown verdict", [](json::Record& r) { r["disks"][0]["health"]["verdict"] = "fine"; }, "unknown verdict"},
      {"no reasons", [](json::Record& r) { r["disks"][2]["health"]["reasons"] = json::Record::array(); },
       "without reasons"},
      {"warning names", [](json::Record& r) { r["disks"][0]["health"]["nvme"]["critical_warnings"] = {"read_only"}; },
       "`critical_warnings`"},
      {"short counter text", [](json::Record& r) { r["disks"][0]["health"]["nvme"]["media_errors"] = "7"; },
       "media_errors"},
      {"counter past 128 bits",
       [](json::Record& r) {
         // This is 2^128, one more than sixteen bytes can hold.
         r["disks"][0]["health"]["nvme"]["media_errors"] = "340282366920938463463374607431768211456";
       },
       "media_errors"},
      {"negative counter", [](json::Record& r) { r["disks"][0]["health"]["nvme"]["power_cycles"] = -1; },
       "expected an integer"},
      {"failing flag", [](json::Record& r) { r["disks"][1]["health"]["ata"]["attributes"][0]["failing_now"] = true; },
       "`failing_now`"},
      {"raw bytes", [](json::Record& r) { r["disks"][1]["health"]["ata"]["attributes"][0]["raw_bytes"] = "XYZ"; },
       "`raw_bytes`"},
      {"flag bits", [](json::Record& r) { r["disks"][1]["health"]["ata"]["attributes"][0]["flags"] = 0; }, "`flags`"},
      {"byte range", [](json::Record& r) { r["disks"][1]["health"]["ata"]["attributes"][0]["current"] = 256; },
       "current"},
      {"record of another protocol",
       [](json::Record& r) { r["disks"][2]["health"]["ata"] = r["disks"][1]["health"]["ata"]; }, "protocol `none`"},
      {"missing record", [](json::Record& r) { r["disks"][0]["health"]["nvme"] = nullptr; }, "without its record"},
      {"unknown key", [](json::Record& r) { r["disks"][0]["health"]["extra"] = 1; }, "extra"},
      {"missing key", [](json::Record& r) { r["disks"][1]["health"]["ata"].erase("crc_errors"); }, "crc_errors"},
      {"temperature range", [](json::Record& r) { r["disks"][1]["health"]["ata"]["temperature_celsius"] = 200; },
       "temperature_celsius"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not pile up.
    auto changed = base;
    c.change(changed);
    // The changed record goes through text because positions exist only in parsed text. It must
    // still be well-formed JSON, so that the refusal comes from the hardware reader and not from
    // the parser.
    const auto parsed = json::parse(json::dump(changed, json::Layout::indented));
    ASSERT_TRUE(parsed.has_value()) << c.what;
    const auto read = read_hardware(*parsed);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_NE(read.error().find(c.message), std::string::npos) << c.what << ": " << read.error();
    // The message must also carry the place, not just the name of the wrong key.
    EXPECT_NE(read.error().find(" at line "), std::string::npos) << c.what << ": " << read.error();
  }
}

TEST(DiskHealthRecord, OlderRecordsWithoutHealthStillRead) {
  auto j = hardware::to_json(record());
  // The key is removed, which differs from the null of an unasked disk; both read back as a disk
  // without health.
  for (auto& disk : j["disks"]) disk.erase("health");
  const auto parsed = json::parse(json::dump(j, json::Layout::compact));
  ASSERT_TRUE(parsed.has_value());
  const auto read = read_hardware(*parsed);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->disks[0].health.has_value());
}

}  // namespace
}  // namespace zirtavo
