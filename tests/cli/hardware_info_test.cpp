// `info --hardware`: the machine's hardware identity as one indented document that its schema
// accepts, beside an `info` that stays the host inventory alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/json_text.hpp"
#include "hardware/hardware.hpp"
#include "run_binary.hpp"
#include "schema_check.hpp"

namespace zirtavo::testing {
namespace {

TEST(HardwareInfo, PrintsOneIndentedDocumentThatItsSchemaAccepts) {
  const Outcome outcome = run_binary({"info", "--hardware"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_EQ(outcome.out.back(), '\n');
  // Pins the layout as well as the content: two-space indentation, with "source" as the first key.
  EXPECT_EQ(outcome.out.rfind("{\n  \"source\": ", 0), 0u) << outcome.out;
  EXPECT_EQ(hardware_schema_problems({outcome.out}), "");
}

TEST(HardwareInfo, InfoAloneStaysTheHostInventory) {
  const Outcome plain = run_binary({"info"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.rfind("{\n  \"os\": ", 0), 0u);
  // The quotes are part of the search, so the bare words may still appear inside longer values.
  for (const char* key : {"\"source\"", "\"smbios_version\"", "\"gaps\"", "\"firmware\""}) {
    EXPECT_EQ(plain.out.find(key), std::string::npos) << key;
  }
}

TEST(HardwareInfo, FlagBelongsToInfoOnly) {
  // Status 2 is the one for usage errors: the flag is refused on another subcommand rather than
  // ignored.
  const Outcome outcome = run_binary({"check", "--hardware"});
  EXPECT_EQ(outcome.status, 2);
}

// Documents with every kind of item (modules, empty slots, disks, graphics drivers, gaps),
// made from the real firmware dumps, are valid too.
TEST(HardwareInfo, DocumentsOfRealFirmwareTablesMatchTheSchema) {
  const auto folder = std::filesystem::path(ZIRTAVO_FIXTURES) / "smbios";
  std::vector<std::string> documents;
  for (const char* name : {"gigabyte-x399.bin", "lenovo-thinkpad-t480.bin", "supermicro-x9dbl.bin"}) {
    SCOPED_TRACE(name);
    std::ifstream in(folder / name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Stops on a fixture that could not be opened, which reads as an empty string, and keeps the
    // substr(0x20) below in range; it throws when the string is shorter than that.
    ASSERT_GT(bytes.size(), 0x20u);
    platform::FirmwareReading reading;
    // Each dump is split at byte 32: the first 0x20 bytes go in as the first member and all the
    // rest as the last.
    reading.tables = platform::FirmwareTables{bytes.substr(0, 0x20), {}, {}, {}, bytes.substr(0x20)};
    reading.uefi_boot = true;
    platform::DriveFacts disk;
    disk.name = "nvme0n1";
    // The byte 0xFF never occurs in valid UTF-8, so the document has to come out valid although a
    // drive reports a broken name.
    disk.model = "Disque \xff";
    disk.size_bytes = 512110190592;
    disk.bus = "NVMe";
    disk.rotational = false;
    disk.volumes = {"/", "/home"};
    // The number packs the same version as the text, 535.104.05, with 535 from bit 22, 104 from
    // bit 14 and 5 from bit 6. The u suffixes matter: 535 << 22 is 2243952640, more than a signed
    // 32-bit int holds.
    const std::vector<hardware::GraphicsFacts> graphics = {{"GPU", 0x10DE, (535u << 22) | (104u << 14) | (5u << 6), "NVIDIA", "535.104.05"}};
    const auto record = hardware::assemble(reading, {disk}, graphics, "", false);
    documents.push_back(json::dump(hardware::to_json(record), json::Layout::indented));
  }
  // The opposite extreme: no firmware tables, no drives, and a reason in place of the graphics
  // list.
  const auto none = hardware::assemble({}, {}, std::nullopt, "aucun pilote Vulkan", false);
  documents.push_back(json::dump(hardware::to_json(none), json::Layout::indented));
  EXPECT_EQ(hardware_schema_problems(documents), "");
}

}  // namespace
}  // namespace zirtavo::testing

namespace zirtavo::testing {
namespace {

// Documents one mistake away from a valid one are refused, each for its own mistake.
TEST(HardwareInfo, SchemaRefusesNearMisses) {
  // Each document below starts from its own copy of this one, so the mistakes do not add up.
  const auto valid = hardware::to_json(hardware::assemble({}, {}, std::nullopt, "-", false));
  std::vector<std::string> documents;
  auto unknown_source = valid;
  unknown_source["source"] = "bios";
  documents.push_back(unknown_source.dump());
  auto missing_gaps = valid;
  missing_gaps.erase("gaps");
  documents.push_back(missing_gaps.dump());
  auto extra_key = valid;
  extra_key["extra"] = 1;
  documents.push_back(extra_key.dump());
  auto bad_module = valid;
  bad_module["memory"] = {{"slots", 2}, {"devices", {{{"installed", "yes"}}}}};
  documents.push_back(bad_module.dump());
  const auto said = hardware_schema_problems(documents);
  // Every document must be named in the problems, by its index in the list. This is a substring
  // search, so with more than ten documents "document1" would also be found in "document10".
  for (int i = 0; i < 4; ++i) EXPECT_NE(said.find("document" + std::to_string(i)), std::string::npos) << i << "\n" << said;
}

// The mount points that did not answer are a list of names: a record that names some, and one
// made before the list existed, are valid; a list of anything else is not.
TEST(HardwareInfo, SchemaTakesTheVolumesThatDidNotAnswer) {
  auto record = hardware::assemble({}, {}, std::nullopt, "-", false);
  record.unanswered_volumes = {"/mnt/nas", "Z:\\"};
  const auto named = hardware::to_json(record);
  auto without = named;
  without.erase("unanswered_volumes");
  EXPECT_EQ(hardware_schema_problems({named.dump(), without.dump()}), "");
  auto number = named;
  number["unanswered_volumes"] = {1};
  auto empty_name = named;
  empty_name["unanswered_volumes"] = {""};
  const auto said = hardware_schema_problems({number.dump(), empty_name.dump()});
  for (int i = 0; i < 2; ++i) EXPECT_NE(said.find("document" + std::to_string(i)), std::string::npos) << i << "\n" << said;
}

}  // namespace
}  // namespace zirtavo::testing
