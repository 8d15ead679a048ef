// Reading disk health records on Linux: the ATA PASS-THROUGH command blocks and the registers
// found in both forms of sense data, and the reasons given for the disks that cannot be asked
// (a virtual disk, a RAID controller's volume, a device refused to an ordinary user, a device
// that does not take the commands), over fake /sys and /dev trees.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "hardware/smart_health.hpp"
#include "platform/disk_health.hpp"
#include "platform/linux/ata_pass_through.hpp"
#include "support/child_process.hpp"
#include "support/fixture_tree.hpp"

namespace zirtavo {
namespace {

namespace fs = std::filesystem;
using platform::linux_ata::AtaCommand;

TEST(AtaPassThrough, CommandBlocks) {
  const auto read_data = platform::linux_ata::command_block({0xB0, 0xD0, 1, 0, 0x4F, 0xC2, true});
  EXPECT_EQ(read_data,
            (std::array<std::uint8_t, 16>{0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}));
  const auto status = platform::linux_ata::command_block({0xB0, 0xDA, 0, 0, 0x4F, 0xC2, false});
  EXPECT_EQ(status,
            (std::array<std::uint8_t, 16>{0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}));
}

TEST(AtaPassThrough, RegistersFromSense) {
  using Sense = std::vector<std::uint8_t>;
  // Descriptor format: header, then the ATA Status Return descriptor (09h, 0Ch).
  const Sense descriptor = {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    14,   0x09, 0x0C, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x00, 0x2C, 0xA0, 0x50};
  // Descriptor format with another descriptor first.
  Sense second = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 18, 0x00, 0x02, 0xAA, 0xBB};
  second.insert(second.end(), descriptor.begin() + 8, descriptor.end());
  second[17 + 4] = 0x4F;
  second[19 + 4] = 0xC2;
  // Fixed format: "ATA pass through information available", LBA in bytes 9 to 11.
  Sense fixed(18, 0);
  fixed[0] = 0x70;
  fixed[2] = 0x01;
  fixed[7] = 10;
  fixed[10] = 0x4F;
  fixed[11] = 0xC2;
  fixed[13] = 0x1D;
  Sense other_fixed = fixed;
  other_fixed[13] = 0x00;  // some other additional sense
  Sense cut = descriptor;
  cut.resize(18);

  struct Case {
    std::string what;
    Sense sense;
    std::optional<std::pair<int, int>> registers;
  };
  const Case cases[] = {
      {"descriptor", descriptor, std::pair{0xF4, 0x2C}},
      {"second descriptor", second, std::pair{0x4F, 0xC2}},
      {"fixed", fixed, std::pair{0x4F, 0xC2}},
      {"fixed without pass-through information", other_fixed, std::nullopt},
      {"descriptor cut short", cut, std::nullopt},
      {"empty", {}, std::nullopt},
      {"unknown format", {0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = platform::linux_ata::registers_from_sense(c.sense);
    ASSERT_EQ(got.has_value(), c.registers.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->lba_mid, c.registers->first) << c.what;
      EXPECT_EQ(got->lba_high, c.registers->second) << c.what;
    }
  }
}

platform::DriveFacts drive(std::string name, std::string bus) {
  platform::DriveFacts facts;
  facts.name = std::move(name);
  facts.bus = std::move(bus);
  return facts;
}

// A SATA disk behind a SCSI host of `driver`, with a device node that is a plain file (which
// takes no SG_IO command).
void scsi_disk(testing::FixtureTree& tree, const std::string& name, const std::string& host,
               const std::string& driver) {
  const std::string device = "sys/devices/pci0000:00/0000:00:17.0/" + host + "/target0:0:0/0:0:0:0";
  fs::create_directories(tree.root() / device / "block" / name);
  tree.write("sys/devices/pci0000:00/0000:00:17.0/" + host + "/scsi_host/" + host + "/proc_name", driver + "\n");
  fs::create_directories(tree.root() / "sys/block" / name);
  fs::create_symlink("../../../" + device, tree.root() / "sys/block" / name / "device");
  tree.write("dev/" + name, "");
}

TEST(DiskHealthReading, ReasonsForDisksThatCannotBeAsked) {
  testing::FixtureTree tree;
  scsi_disk(tree, "sda", "host0", "ahci");
  scsi_disk(tree, "sdb", "host1", "megaraid_sas");
  tree.write("dev/nvme0", "");
  const auto read =
      platform::read_disk_health({drive("vda", "virtio"), drive("sda", "SATA"), drive("sdb", "SCSI"),
                                  drive("nvme1n1", "NVMe"), drive("nvme0n1", "NVMe"), drive("mmcblk0", "MMC")},
                                 tree.root());
  ASSERT_EQ(read.size(), 6u);
  EXPECT_EQ(read[0].unavailable, "disque virtuel sans données SMART");
  EXPECT_EQ(read[1].unavailable,
            "le disque ne répond pas aux commandes SMART ATA (" + std::system_category().message(ENOTTY) + ")");
  EXPECT_EQ(read[2].unavailable, "contrôleur RAID");
  EXPECT_EQ(read[3].unavailable, "contrôleur NVMe inaccessible (" + std::system_category().message(ENOENT) + ")");
  EXPECT_EQ(read[4].unavailable, "journal de santé NVMe illisible (" + std::system_category().message(ENOTTY) + ")");
  EXPECT_EQ(read[5].unavailable, "carte mémoire ou puce eMMC sans données SMART");
  for (const auto& bytes : read) {
    EXPECT_TRUE(bytes.protocol.empty());
    // Each becomes "Inconnu" with its reason, never a guess.
    const auto health = hardware::health_from(bytes);
    EXPECT_EQ(health.verdict, hardware::HealthVerdict::unknown);
    EXPECT_EQ(health.reasons, std::vector<std::string>{bytes.unavailable});
  }
}

TEST(DiskHealthReading, AnOrdinaryUserIsToldRightsAreNeeded) {
  ASSERT_EQ(geteuid(), 0u) << "this test drops privileges to the user nobody and needs root";
  testing::FixtureTree tree;
  scsi_disk(tree, "sda", "host0", "ahci");
  tree.write("dev/nvme0", "");
  // As the system makes them: root's alone.
  ASSERT_EQ(chmod((tree.root() / "dev/sda").c_str(), 0600), 0);
  ASSERT_EQ(chmod((tree.root() / "dev/nvme0").c_str(), 0600), 0);
  const auto outcome = testing::in_child_process([&] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return std::string("setup failed");
    std::string reasons;
    for (const auto& bytes :
         platform::read_disk_health({drive("sda", "SATA"), drive("nvme0n1", "NVMe")}, tree.root())) {
      reasons += bytes.unavailable + "\n";
    }
    return reasons;
  });
  EXPECT_EQ(outcome, "droits administrateur nécessaires\ndroits administrateur nécessaires\n");
}

TEST(DiskHealthReading, BytesBecomeTheVerdict) {
  platform::HealthBytes nvme;
  nvme.protocol = "nvme";
  nvme.nvme_log.assign(512, '\0');
  nvme.nvme_log[0] = 0x04;
  auto health = hardware::health_from(nvme);
  EXPECT_EQ(health.verdict, hardware::HealthVerdict::bad);
  EXPECT_EQ(health.protocol, "nvme");
  nvme.nvme_log.resize(100);
  health = hardware::health_from(nvme);
  EXPECT_EQ(health.verdict, hardware::HealthVerdict::unknown);
  EXPECT_EQ(health.reasons, std::vector<std::string>{"journal de santé NVMe trop court (100 octets sur 512)"});

  platform::HealthBytes predicted;
  predicted.unavailable = "droits administrateur nécessaires";
  predicted.predicted_failure = true;
  health = hardware::health_from(predicted);
  EXPECT_EQ(health.verdict, hardware::HealthVerdict::bad);
  EXPECT_EQ(health.reasons,
            (std::vector<std::string>{"le disque annonce une panne prochaine", "droits administrateur nécessaires"}));
  predicted.predicted_failure = false;
  health = hardware::health_from(predicted);
  EXPECT_EQ(health.verdict, hardware::HealthVerdict::unknown);
  EXPECT_EQ(health.reasons.front(), "droits administrateur nécessaires");
}

}  // namespace
}  // namespace zirtavo
