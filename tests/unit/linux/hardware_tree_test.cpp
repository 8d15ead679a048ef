// The Linux hardware sources over fake /sys trees: a desktop with its firmware tables and
// NVMe, SATA and USB disks; a virtual machine with a virtio disk and no tables; a desktop
// whose tables are root's, read as an ordinary user.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "driver/hardware_inventory.hpp"
#include "report/html/html_report.hpp"
#include "hardware/hardware.hpp"
#include "platform/hardware_sources.hpp"
#include "platform/host_facts.hpp"
#include "support/child_process.hpp"
#include "support/fixture_tree.hpp"

namespace zirtavo {
namespace {

// Each test names a tree below this folder. The tests that write files or change modes work on a
// testing::FixtureTree made from one, so the trees here stay as the other tests expect them.
const std::filesystem::path fixtures = ZIRTAVO_FIXTURES;

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged. An unknown name gives null, which a caller must check before using it.
const platform::DriveFacts* drive(const std::vector<platform::DriveFacts>& drives, const std::string& name) {
  const auto it = std::find_if(drives.begin(), drives.end(), [&](const auto& d) { return d.name == name; });
  return it == drives.end() ? nullptr : &*it;
}

// Drives are looked up by name, so their order is not fixed here; the count of three is what
// catches an extra one.
TEST(HardwareTree, DesktopDisksWithTheirBusAndVolumes) {
  const auto sources = platform::open_hardware_sources(fixtures / "intel-desktop");
  const auto drives = sources->drives();
  ASSERT_EQ(drives.size(), 3u);  // the loop device is not a disk
  struct Expected {
    std::string name, model, serial, firmware, bus;
    std::uint64_t size_bytes;
    bool rotational;
    std::vector<std::string> volumes;
  };
  // Sizes are counts of 512-byte sectors: 976773168 * 512 is 500107862016 bytes, the 500 GB on the
  // label. The USB stick is expected as rotational, so that flag alone does not prove a spinning
  // disk. Its mount point holds a space and a backslash, which the kernel's mount tables write as
  // octal escapes, so the decoded form is expected.
  const Expected expected[] = {
      {"nvme0n1", "Samsung SSD 970 EVO Plus 500GB", "S4EVNX0N123456X", "2B2QEXM7", "NVMe", 976773168ull * 512, false,
       {"/", "/boot/efi"}},
      {"sda", "Cruzer Blade", "", "1.00", "USB", 62530624ull * 512, true, {"/media/camille/CL USB\\A"}},
      {"sdb", "WDC WD20EZRZ-00Z", "WD-WCC4M1234567", "0A80", "SATA", 3907029168ull * 512, true, {"/mnt/archives"}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto* d = drive(drives, e.name);
    // A missing drive ends the whole test here, before the null pointer is used below.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->model, e.model);
    EXPECT_EQ(d->serial, e.serial);
    EXPECT_EQ(d->firmware, e.firmware);
    EXPECT_EQ(d->bus, e.bus);
    EXPECT_EQ(d->size_bytes, e.size_bytes);
    EXPECT_EQ(d->rotational, e.rotational);
    EXPECT_EQ(d->volumes, e.volumes);
  }
}

TEST(HardwareTree, DesktopTablesGiveTheBoardAndModules) {
  const auto sources = platform::open_hardware_sources(fixtures / "intel-desktop");
  const auto firmware = sources->firmware();
  ASSERT_TRUE(firmware.tables.has_value()) << firmware.tables_error;
  EXPECT_EQ(firmware.uefi_boot, true);
  // The empty list says that there are no adapters. The virtual machine's test passes std::nullopt
  // with a reason instead, which says that no answer was had.
  const auto record = hardware::assemble(firmware, sources->drives(), std::vector<hardware::GraphicsFacts>{}, "", false);
  EXPECT_EQ(record.source, "smbios");
  EXPECT_EQ(record.smbios_version, "2.8");
  // These parts are optional and the lines below dereference them, so the test has to stop here if
  // one is absent.
  ASSERT_TRUE(record.board && record.firmware && record.memory);
  EXPECT_EQ(record.board->product, "H87-G43 (MS-7816)");
  EXPECT_EQ(record.firmware->boot_mode, "uefi");
  EXPECT_EQ(record.memory->slots, 4u);
  EXPECT_EQ(record.memory->devices.size(), 4u);
  EXPECT_EQ(record.disks.size(), 3u);
}

TEST(HardwareTree, VirtualMachineWithAVirtioDiskAndNoTables) {
  const auto sources = platform::open_hardware_sources(fixtures / "small-vm");
  const auto firmware = sources->firmware();
  // With neither tables nor identity strings the record's source is "none". Readable tables make
  // it "smbios", and identity strings alone make it "dmi_id", as the other tests check.
  EXPECT_FALSE(firmware.tables.has_value());
  EXPECT_FALSE(firmware.identity.has_value());
  const auto drives = sources->drives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].name, "vda");
  EXPECT_EQ(drives[0].bus, "virtio");
  EXPECT_EQ(drives[0].vendor, "");  // the virtio vendor id is no maker's name
  EXPECT_EQ(drives[0].size_bytes, 52428800ull * 512);
  EXPECT_EQ(drives[0].volumes, std::vector<std::string>{"/"});
  const auto record = hardware::assemble(firmware, drives, std::nullopt, "aucun pilote Vulkan", false);
  EXPECT_EQ(record.source, "none");
  EXPECT_FALSE(record.system.has_value());
  // Disks are not among the gaps because vda was found; an empty drive list adds a gap of its own,
  // as the test with the user nobody shows.
  EXPECT_EQ(record.gaps.size(), 6u);  // system, board, firmware, processors, memory, graphics
  // Without tables, the processor's flag alone says the machine is virtual; no tables were read,
  // so none is called intact.
  EXPECT_EQ(firmware.hypervisor_flag, true);
  EXPECT_EQ(firmware.hypervisor_type, "");
  EXPECT_FALSE(record.tables_intact.has_value());
  EXPECT_TRUE(hardware::is_virtual_machine(record));
  const json::Record document = hardware::to_json(record);
  // What was not checked is written as null and not as false, so a reader of the JSON can tell it
  // from a failed check.
  EXPECT_TRUE(document.at("tables_intact").is_null());
  EXPECT_EQ(document.at("virtualization").at("processor_flag"), true);
}

// A bare processor lists its flags without `hypervisor`; a hypervisor that shows its name is read.
TEST(HardwareTree, TheHypervisorFlagAndTypeOfTheProcessors) {
  EXPECT_EQ(platform::open_hardware_sources(fixtures / "intel-desktop")->firmware().hypervisor_flag, false);
  testing::FixtureTree tree(fixtures / "small-vm");
  tree.write("sys/hypervisor/type", "xen\n");
  const auto firmware = platform::open_hardware_sources(tree.root())->firmware();
  EXPECT_EQ(firmware.hypervisor_type, "xen");
  // This text has no line of flags at all, so the answer is no value, unlike the false of the
  // desktop, whose flags are listed without the hypervisor one. The sources are opened again after
  // the write so that the new text is what gets read.
  tree.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: ARM\n");
  EXPECT_FALSE(platform::open_hardware_sources(tree.root())->firmware().hypervisor_flag.has_value());
}

// File modes do not hold root back, so the reading is done in a child process that has become
// nobody. The child returns one line of text, and the parent compares it whole.
TEST(HardwareTree, IdentityStringsWhenOnlyThoseAreReadable) {
  // Copy the tree, give it root-only tables and serials as the kernel does, and read it as nobody.
  ASSERT_EQ(geteuid(), 0u) << "this test drops privileges to the user nobody and needs root";
  testing::FixtureTree tree(fixtures / "amd-desktop");
  // The same file goes to both table paths. Its content plays no part in the result, since the
  // reader is refused both; what matters is that the files exist and cannot be opened.
  const auto entry = std::filesystem::path(ZIRTAVO_FIXTURES) / "smbios" / "gigabyte-x399.bin";
  std::filesystem::create_directories(tree.root() / "sys/firmware/dmi/tables");
  std::filesystem::copy_file(entry, tree.root() / "sys/firmware/dmi/tables/DMI");
  std::filesystem::copy_file(entry, tree.root() / "sys/firmware/dmi/tables/smbios_entry_point");
  // Mode 0400 leaves reading to the owner, here root, so nobody is refused these four files while
  // the rest of the tree keeps its modes.
  for (const char* name : {"sys/firmware/dmi/tables/DMI", "sys/firmware/dmi/tables/smbios_entry_point",
                           "sys/class/dmi/id/product_serial", "sys/class/dmi/id/board_serial"}) {
    ASSERT_EQ(chmod((tree.root() / name).c_str(), 0400), 0) << name;
  }
  // Nobody must be able to pass through the tree's top folder; otherwise every read would fail and
  // not just those of the four files.
  ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
  const auto root = tree.root();
  const auto said = testing::in_child_process([root] {
    // The order matters: once setuid has given up root, the calls that drop the groups and change
    // the group id would be refused. The change cannot be undone, which is why it happens in a
    // child.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return std::string("setup failed");
    const auto sources = platform::open_hardware_sources(root);
    // The drives are given as an empty list and the graphics as absent with the reason "-", which
    // produces the last two gaps of the expected text.
    const auto record = hardware::assemble(sources->firmware(), {}, std::nullopt, "-", false);
    std::string text = record.source + "|" + record.system->manufacturer.value_or("?") + "|" +
                       record.system->serial.value_or("(none)") + "|" + record.system->chassis.value_or("?") + "|" +
                       record.board->product.value_or("?") + "|" + record.firmware->version.value_or("?");
    // Gaps are appended in the record's order, so the comparison fixes their order as well as
    // their wording.
    for (const auto& gap : record.gaps) text += "|" + gap.item + ":" + gap.reason;
    return text;
  });
  // System, board and firmware are filled from the identity strings and have no gap. The refused
  // system serial shows twice, as "(none)" and as a gap; the refused board serial adds no gap.
  EXPECT_EQ(said,
            "dmi_id|Micro-Star International Co., Ltd.|(none)|Desktop|B550-A PRO (MS-7C56)|A.E0"
            "|system.serial:non lisible sans droits d\u2019administrateur"
            "|processors:non lisible sans droits d\u2019administrateur"
            "|memory:non lisible sans droits d\u2019administrateur"
            "|disks:aucun disque physique trouv\u00e9|graphics:-");
}

// The driver's answer takes 2 seconds against a deadline of 50 milliseconds. The inventory has to
// go on without it, keep the adapter's given name and record why the driver details are absent.
TEST(HardwareTree, AVulkanAnswerLaterThanTheDeadlineIsDropped) {
  const auto sources = platform::open_hardware_sources(fixtures / "small-vm");
  const auto record = hardware_inventory(
      *sources, {"Carte graphique"},
      [] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return Result<std::vector<AdapterDriver>>(std::vector<AdapterDriver>{});
      },
      std::chrono::milliseconds(50));
  ASSERT_EQ(record.graphics.size(), 1u);  // named from the display devices alone
  EXPECT_EQ(record.graphics[0].name, "Carte graphique");
  EXPECT_FALSE(record.graphics[0].driver_version.has_value());
  ASSERT_FALSE(record.gaps.empty());
  EXPECT_EQ(record.gaps.back().item, "graphics");
  EXPECT_EQ(record.gaps.back().reason, "pas de r\u00e9ponse du pilote Vulkan dans le d\u00e9lai");
}

TEST(HardwareTree, CpuAdaptersAreNotTheMachines) {
  const auto sources = platform::open_hardware_sources(fixtures / "small-vm");
  const auto record = hardware_inventory(*sources, {"GA106"}, [] {
    // The version is packed in Vulkan's usual layout, major from bit 22, minor from bit 12 and
    // patch below: 22, 3 and 6 for Mesa 22.3.6.
    AdapterDriver software{"llvmpipe (LLVM 15.0.6, 256 bits)", 0x10005, (22u << 22) | (3u << 12) | 6u, "llvmpipe", "Mesa 22.3.6", AdapterType::cpu};
    AdapterDriver nvidia{"NVIDIA GeForce RTX 3060", 0x10DE, (535u << 22) | (104u << 14) | (5u << 6), "NVIDIA", "535.104.05", AdapterType::discrete_gpu};
    return Result<std::vector<AdapterDriver>>(std::vector<AdapterDriver>{software, nvidia});
  });
  // Two adapters answered and one is left, under the driver's name and not the "GA106" passed in.
  ASSERT_EQ(record.graphics.size(), 1u);
  EXPECT_EQ(record.graphics[0].name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(record.graphics[0].vendor, "NVIDIA");
  EXPECT_EQ(record.graphics[0].driver_version, "535.104.5.0");
  EXPECT_EQ(record.graphics[0].driver_info, "535.104.05");
}

// The callback records whether it was called. An empty list of display devices must settle the
// matter without it, with a reason different from that of a late driver.
TEST(HardwareTree, NoDisplayDeviceAsksNoVulkanDriver) {
  const auto sources = platform::open_hardware_sources(fixtures / "small-vm");
  bool asked = false;
  const auto record = hardware_inventory(*sources, {}, [&asked] {
    asked = true;
    return Result<std::vector<AdapterDriver>>(std::vector<AdapterDriver>{});
  });
  EXPECT_FALSE(asked);
  EXPECT_TRUE(record.graphics.empty());
  EXPECT_EQ(record.gaps.back().reason, "aucun adaptateur graphique détecté");
}

// A size query that never returns for some mount points (a share whose server is gone), until
// the gate opens at the end of the test; and fails at once for others.
struct HangingVolumes {
  // The gate is held through a shared pointer because a stuck query may still be using the mutex
  // after the HangingVolumes object is gone.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  platform::SpaceQuery query(std::filesystem::path root, std::set<std::string> hanging,
                             std::set<std::string> failing) const {
    // The returned function owns copies of all it needs, the gate's pointer included, so it does
    // not depend on the object that made it.
    return [gate = gate, root, hanging, failing](const std::filesystem::path& path) -> Result<platform::Space> {
      // Turns a path in the tree back into the mount point it represents: root/boot/efi gives
      // "/boot/efi", and the root itself gives ".", written as "/".
      const auto relative = path.lexically_relative(root).string();
      const std::string mount = relative == "." ? "/" : "/" + relative;
      if (failing.count(mount) != 0) return fail(path.string() + ": Permission denied");
      if (hanging.count(mount) != 0) {
        std::unique_lock lock(gate->mutex);
        // The condition is tested under the lock before waiting, so a query that arrives after the
        // gate has opened returns at once.
        gate->opened.wait(lock, [&] { return gate->open; });
      }
      return platform::Space{100, 10};
    };
  }
  // Without this the stuck queries would wait forever. The flag is set under the mutex, so a query
  // about to wait cannot miss the change.
  ~HangingVolumes() {
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
  }
};

// The volumes whose query did not answer in time are named, those that answered (with their
// figures or with a failure) are not; asked again through the one-query-at-a-time guard, a
// stuck volume is named at once without a second thread.
TEST(HardwareTree, VolumesThatDoNotAnswerAreNamed) {
  const auto root = fixtures / "intel-desktop";
  // Declared before the host facts, so destroyed after them: the gate is still shut while the
  // facts are destroyed, and they must not wait for a stuck query.
  const HangingVolumes volumes;
  const auto facts =
      platform::open_host_facts(root, platform::one_query_at_a_time(volumes.query(root, {"/mnt/nas"}, {"/boot/efi"})),
                                std::chrono::milliseconds(300));
  const auto listed = facts->volumes();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> measured;
  for (const auto& disk : listed->disks) measured.push_back(disk.mount_point);
  // Of the tree's four volumes, two give figures, /boot/efi fails and is in neither list, and
  // /mnt/nas hangs and is the one named.
  EXPECT_EQ(measured, (std::vector<std::string>{"/", "/media/camille/CL USB\\A"}));
  EXPECT_EQ(listed->unanswered, (std::vector<std::string>{"/mnt/nas"}));
  // The plain list is the same volumes, as the host inventory has always seen them.
  const auto disks = facts->disks();
  ASSERT_TRUE(disks.has_value());
  EXPECT_EQ(disks->size(), 2u);

  const auto began = std::chrono::steady_clock::now();
  const auto again = facts->volumes();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->unanswered, (std::vector<std::string>{"/mnt/nas"}));
  // The bound is below the 300 millisecond deadline, so the second call cannot have waited it out
  // again.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(250));

  // With every volume answering, none is named.
  const auto healthy = platform::open_host_facts(root, volumes.query(root, {}, {}), std::chrono::milliseconds(300));
  const auto all = healthy->volumes();
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->unanswered.empty());
  EXPECT_EQ(all->disks.size(), 4u);
}

// The record of a machine with a dead share names it, in its JSON form and on the printable
// report's machine section; a machine without one says nothing of it.
TEST(HardwareTree, AVolumeThatDoesNotAnswerIsNamedInTheRecordAndTheReport) {
  const auto root = fixtures / "intel-desktop";
  const HangingVolumes volumes;
  const auto sources = platform::open_hardware_sources(root);
  const auto no_driver = [] { return Result<std::vector<AdapterDriver>>(fail("aucun")); };
  const auto facts =
      platform::open_host_facts(root, volumes.query(root, {"/mnt/nas"}, {}), std::chrono::milliseconds(300));
  const auto record = hardware_inventory(*facts, *sources, no_driver);
  EXPECT_EQ(record.unanswered_volumes, (std::vector<std::string>{"/mnt/nas"}));
  const auto json = hardware::to_json(record);
  EXPECT_EQ(json.at("unanswered_volumes"), json::Record::array({"/mnt/nas"}));
  // Adding the volumes must leave the rest alone: the board is the same as from the overload that
  // takes no host facts.
  EXPECT_EQ(json.at("board"), hardware::to_json(hardware_inventory(*sources, {}, no_driver)).at("board"));

  RunRecord run;
  run.report.host.volumes = {Volume{"/", "ext4", 100, 10}};
  run.hardware = record;
  const std::string page = html_report(run);
  const auto machine = page.find("<h2 id=\"machine\">");
  ASSERT_NE(machine, std::string::npos);
  // Keeps the text from the machine heading to the next closing section tag, so a match elsewhere
  // in the page does not count.
  const std::string section = page.substr(machine, page.find("</section>", machine) - machine);
  EXPECT_NE(section.find("<dt>Volumes sans r\u00e9ponse</dt><dd>/mnt/nas</dd>"), std::string::npos) << section;

  const auto healthy = platform::open_host_facts(root, volumes.query(root, {}, {}), std::chrono::milliseconds(300));
  // Only the hardware record is replaced in the same run, so a difference in the page comes from
  // it.
  run.hardware = hardware_inventory(*healthy, *sources, no_driver);
  EXPECT_TRUE(run.hardware->unanswered_volumes.empty());
  // The key stays in the JSON as an empty array when every volume answered.
  EXPECT_EQ(hardware::to_json(*run.hardware).at("unanswered_volumes"), json::Record::array());
  // The whole page is searched this time, for the label cut before its accented letter.
  EXPECT_EQ(html_report(run).find("Volumes sans r"), std::string::npos);
}

}  // namespace
}  // namespace zirtavo
