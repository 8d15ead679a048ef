// A storage test's disk, watched: which disk holds the tested folder, what its health already
// said before the test, and each counter that moved during it as a sentence; the findings in
// the journal's row facts read back.

#include "driver/disk_watch.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/json_reader.hpp"
#include "report/row_facts_json.hpp"

namespace zirtavo {
namespace {

using hardware::AtaHealth;
using hardware::DiskHealth;
using hardware::NvmeHealth;

// Only the name and volumes are set, so health keeps its default until a test assigns one.
hardware::Disk disk(std::string name, std::vector<std::string> volumes) {
  hardware::Disk d;
  d.name = std::move(name);
  d.volumes = std::move(volumes);
  return d;
}

// The disk with the deepest volume containing the folder wins, whatever the list order: nvme0n1
// comes first and its "/" contains every folder here, yet "/home" belongs to sda. Matching goes by
// whole path components: "/mnt/data/deeper" starts with the text "/mnt/data/deep" but is not
// inside it, so it falls back to "/mnt/data" on sda, and "/homework" falls back to "/".
TEST(DiskWatch, TheDiskHoldingAFolder) {
  hardware::Hardware h;
  h.disks = {disk("nvme0n1", {"/", "/boot/efi"}), disk("sda", {"/home", "/mnt/data"}), disk("sdb", {"/mnt/data/deep"}),
             disk("sdc", {})};
  const std::pair<std::string, std::string> cases[] = {
      {"/home/camille/tests", "sda"}, {"/home", "sda"},
      {"/homework", "nvme0n1"},       {"/mnt/data/deep/x", "sdb"},
      {"/mnt/data/deeper", "sda"},    {"/var/tmp", "nvme0n1"},
      {"/boot/efi/EFI", "nvme0n1"},
  };
  for (const auto& [folder, name] : cases) {
    const auto* found = hardware::disk_holding(h, folder);
    // Must stop the test on null, because the next check dereferences the pointer.
    ASSERT_NE(found, nullptr) << folder;
    EXPECT_EQ(found->name, name) << folder;
  }
  // With no "/" volume in the list nothing contains "/var/tmp", and the answer is null rather than
  // the nearest disk.
  h.disks = {disk("sda", {"/home"})};
  EXPECT_EQ(hardware::disk_holding(h, "/var/tmp"), nullptr);
}

// Builds the health through disk_health, so the cases below compare evaluated results instead of
// hand-written ones. The order of the counters matters when reading them: ata(3, 1, 0, 5) is 3
// reallocated, 1 pending, 0 uncorrectable and 5 CRC errors.
DiskHealth ata(std::uint64_t reallocated, std::uint64_t pending, std::uint64_t uncorrectable, std::uint64_t crc,
               bool passed = true) {
  AtaHealth a;
  a.thresholds_read = true;
  a.self_assessment_passed = passed;
  a.reallocated_sectors = reallocated;
  a.pending_sectors = pending;
  a.offline_uncorrectable = uncorrectable;
  a.crc_errors = crc;
  return hardware::disk_health(a);
}

// The spare stays at 100 against a threshold of 10, so only the warning bits and the media errors
// differ between cases.
DiskHealth nvme(std::uint8_t warning, std::uint64_t media_errors) {
  NvmeHealth n;
  n.available_spare = 100;
  n.spare_threshold = 10;
  n.critical_warning = warning;
  // The count goes in the second element, with zero in the first.
  n.media_errors = {0, media_errors};
  return hardware::disk_health(n);
}

// Sentences give the difference, not the total: media errors going from 2 to 9 are reported as 7.
// A counter that falls is silent, as when 4 pending sectors become 4 reallocated ones. For
// warnings only newly raised bits count: 0x01 to 0x09 reports 0x08 alone. Readings of different
// kinds, or an unknown one, give an empty list.
TEST(DiskWatch, CountersThatMovedAreSentences) {
  struct Case {
    std::string what;
    DiskHealth before, after;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"nothing moved", ata(3, 1, 0, 5), ata(3, 1, 0, 5), {}},
      {"reallocated", ata(0, 0, 0, 0), ata(3, 0, 0, 0), {"Pendant le test, le disque a réalloué 3 secteurs"}},
      {"one of each",
       ata(0, 0, 0, 0),
       ata(1, 1, 1, 1),
       {"Pendant le test, le disque a réalloué 1 secteur",
        "Pendant le test, 1 secteur est passé en attente de réallocation",
        "Pendant le test, le disque a trouvé 1 secteur non corrigible de plus",
        "Pendant le test, 1 erreur de transmission entre le disque et la carte mère (câble ou connecteur)"}},
      {"pending went down as sectors were reallocated",
       ata(0, 4, 0, 0),
       ata(4, 0, 0, 0),
       {"Pendant le test, le disque a réalloué 4 secteurs"}},
      {"status turned",
       ata(0, 0, 0, 0),
       ata(0, 0, 0, 0, false),
       {"Pendant le test, l’autodiagnostic SMART du disque s’est mis à annoncer une panne"}},
      {"media errors",
       nvme(0, 2),
       nvme(0, 9),
       {"Pendant le test, le disque a compté 7 erreurs de support ou d’intégrité des données"}},
      {"warning raised",
       nvme(0x01, 0),
       nvme(0x09, 0),
       {"Pendant le test, le disque a levé un avertissement critique : support passé en lecture seule"}},
      {"not comparable", nvme(0, 0), ata(5, 0, 0, 0), {}},
      {"unknown after", ata(0, 0, 0, 0), hardware::unknown_health("pas de réponse du disque dans le délai"), {}},
  };
  // Comparing whole vectors also fixes the order of the sentences, which "one of each" relies on.
  for (const auto& c : cases) EXPECT_EQ(hardware::health_changes(c.before, c.after), c.changes) << c.what;
}

// Good health and unknown health both give nullopt, so an unreadable disk is not reported as bad.
// The no-break spaces inside the quotation marks are part of the expected text.
TEST(DiskWatch, ADiskAlreadyBadOrWornIsSaid) {
  EXPECT_EQ(hardware::health_before_test(ata(0, 0, 0, 0)), std::nullopt);
  EXPECT_EQ(hardware::health_before_test(hardware::unknown_health("droits administrateur nécessaires")), std::nullopt);
  EXPECT_EQ(hardware::health_before_test(ata(2, 0, 0, 0)),
            "Avant le test, le disque était déjà jugé «\u00a0Prudence\u00a0» : 2 secteurs réalloués");
  EXPECT_EQ(
      hardware::health_before_test(nvme(0x08, 0)),
      "Avant le test, le disque était déjà jugé «\u00a0Mauvais\u00a0» : avertissement critique du disque : support "
      "passé en lecture seule");
}

TEST(DiskWatch, ReadBeforeAndAfterAStorageTest) {
  // The disk holds the volume of the system's temporary folder ("/" or "C:\\").
  const auto folder = std::filesystem::temp_directory_path();
  hardware::Hardware h;
  h.disks = {disk("sda", {std::filesystem::weakly_canonical(folder).root_path().string()})};
  // The stored health is good while the first scripted reading has 2 reallocated sectors, so the
  // "Avant le test" sentence can only come from the fresh reading. It must still be a known
  // health, or the disk would not be watched.
  h.disks[0].health = ata(0, 0, 0, 0);
  // One reading for before() and one for after(): reallocated goes from 2 to 5, hence 3 sectors,
  // and pending from 0 to 1.
  std::deque<DiskHealth> readings = {ata(2, 0, 0, 0), ata(5, 1, 0, 0)};
  int reads = 0;
  const DiskHealthRead read = [&](const hardware::Disk& d) {
    EXPECT_EQ(d.name, "sda");
    ++reads;
    auto next = readings.front();
    readings.pop_front();
    return next;
  };
  zirtavo::Test storage;
  storage.kind = Kind::storage;
  storage.directory = folder;
  const auto watch = DiskWatch::before(storage, &h, read);
  ASSERT_TRUE(watch.has_value());
  // The first reading is taken inside before(), ahead of any load; after() takes the second.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(watch->after(),
            (std::vector<std::string>{
                "Avant le test, le disque était déjà jugé «\u00a0Prudence\u00a0» : 2 secteurs réalloués",
                "Pendant le test, le disque a réalloué 3 secteurs",
                "Pendant le test, 1 secteur est passé en attente de réallocation"}));
  EXPECT_EQ(reads, 2);

  // Other kinds, no hardware, and a disk whose health could not be read are not watched.
  zirtavo::Test cpu;
  cpu.kind = Kind::cpu;
  EXPECT_FALSE(DiskWatch::before(cpu, &h, read));
  EXPECT_FALSE(DiskWatch::before(storage, nullptr, read));
  h.disks[0].health = hardware::unknown_health("disque virtuel sans données SMART");
  EXPECT_FALSE(DiskWatch::before(storage, &h, read));
  // Still 2: the refused calls above returned without reading the disk.
  EXPECT_EQ(reads, 2);
}

TEST(DiskWatch, FindingsTravelInTheRowFacts) {
  RowFacts facts;
  // The second finding checks that quotation marks and no-break spaces survive the trip through
  // JSON text.
  facts.disk_findings = {"Pendant le test, le disque a réalloué 3 secteurs", "«\u00a0x\u00a0»"};
  const auto text = json::dump(to_json(facts), json::Layout::compact);
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  const auto read = read_row_facts(*parsed);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, facts);
  // Rows of journals written before have no such list.
  auto older = json::Record::parse(text);
  // Removing the key from otherwise valid text isolates the missing list: it must read as empty,
  // not as an error. The edited record is dumped and parsed again so that read_row_facts gets its
  // input the same way as above.
  older.erase("disk_findings");
  const auto parsed_older = json::parse(older.dump());
  ASSERT_TRUE(parsed_older.has_value());
  const auto read_older = read_row_facts(*parsed_older);
  ASSERT_TRUE(read_older.has_value()) << read_older.error();
  EXPECT_TRUE(read_older->disk_findings.empty());
}

}  // namespace
}  // namespace zirtavo
