// The report's hardware section: modules per slot with empty slots shown as such, disks and
// graphics drivers, gaps with their reasons, and every outside text escaped.

#include <gtest/gtest.h>

#include "report/html/html_hardware.hpp"
#include "report/html/html_report.hpp"

namespace zirtavo {
namespace {

// Fills a machine record with one case of each kind the section has to show: a filled and an empty
// memory slot, a disk with two volumes, a graphics driver and a gap. Some texts hold HTML
// characters for the escaping test, so changing them affects more than one test.
hardware::Hardware sample() {
  hardware::Hardware h;
  h.source = "smbios";
  // The values are matched to the fields by position, so a field added or moved in the record
  // shifts the texts after it.
  h.system = hardware::System{"<b>Maker</b>", "Model & Co", std::nullopt, "SN\"1", std::nullopt, std::nullopt, "Desktop", false, std::nullopt};
  h.board = hardware::Board{"ASRock", "B450M Pro4", std::nullopt};
  h.firmware = hardware::Firmware{"American Megatrends Inc.", "P5.60", "10/20/2022", true, "uefi"};
  hardware::MemoryModule installed;
  installed.locator = "DIMM_A1";
  installed.installed = true;
  installed.size_bytes = std::uint64_t{16} << 30;
  installed.type = "DDR4";
  installed.configured_speed_mts = 3200;
  installed.part_number = "F4-3200C16-16GVK";
  hardware::MemoryModule empty;
  empty.locator = "DIMM_B1";
  // The slot count of 2 is stated apart from the modules. The empty module has a locator but is
  // not marked installed, which makes its row read "vide" across the remaining columns.
  h.memory = hardware::Memory{2, {installed, empty}};
  // 500107862016 bytes divided by 2^30 is about 465.76, which the table shows as 465,8 Gio. The
  // false before the volumes marks a disk that does not spin, shown as SSD.
  h.disks.push_back({"nvme0n1", "Disk <x>", std::nullopt, "S4EV", "2B2Q", 500107862016, "NVMe", false, {"/", "/boot/efi"}});
  // Two spellings of the driver's version are given, and the page shows the last one.
  h.graphics.push_back({"GeForce RTX 3060", "NVIDIA", "NVIDIA", "535.104.5.0", "535.104.05"});
  h.gaps.push_back({"system.serial", std::string(hardware::needs_administrator)});
  return h;
}

TEST(HtmlHardware, ShowsEverySlotDiskAndDriver) {
  const auto html = html_hardware_section(sample());
  // Each part spans several cells with their markup where it can, which ties a value to its column
  // and its row and not just to the page.
  const char* expected[] = {
      "<h2>Mat\u00e9riel</h2>",
      "ASRock B450M Pro4",
      "American Megatrends Inc. P5.60 du 10/20/2022 (d\u00e9marrage UEFI)",
      "(2\u202Femplacements)",
      "<td data-label=\"Emplacement\">DIMM_A1</td><td data-label=\"Taille\">16\u202FGio</td><td data-label=\"Type\">DDR4</td>"
      "<td data-label=\"Vitesse\">3200\u202FMT/s</td>",
      "<td data-label=\"Emplacement\">DIMM_B1</td><td colspan=\"6\">vide</td>",
      "<td data-label=\"Taille\">465,8\u202FGio</td><td data-label=\"Bus\">NVMe</td><td data-label=\"Type\">SSD</td>",
      "<td data-label=\"Volumes\">/, /boot/efi</td>",
      "<td>NVIDIA GeForce RTX 3060</td><td>NVIDIA</td><td>535.104.05</td>",
      "<li>Syst\u00e8me, num\u00e9ro de s\u00e9rie\u00a0: non lisible sans droits d\u2019administrateur</li>",
  };
  for (const char* part : expected) EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
}

// Gaps are named in French and those that share a reason share a line, in the record's order.
TEST(HtmlHardware, GapsAreOneLinePerReasonWithTheirFrenchNames) {
  struct Case {
    std::vector<hardware::Gap> gaps;
    std::vector<std::string> lines;
  };
  const std::string absent = "tables SMBIOS absentes";
  const std::string root(hardware::needs_administrator);
  // Gaps are grouped by their reason even when they are not neighbours: in the second case the
  // disks' gap stands between others that share a reason, and still two lines result, in the order
  // in which each reason first appears.
  const Case cases[] = {
      {{{"system", absent}, {"board", absent}, {"firmware", absent}, {"processors", absent}, {"memory", absent},
        {"graphics", "aucun adaptateur graphique d\u00e9tect\u00e9"}},
       {"<li>Syst\u00e8me, carte m\u00e8re, micrologiciel, processeurs, m\u00e9moire\u00a0: tables SMBIOS absentes</li>",
        "<li>Pilotes graphiques\u00a0: aucun adaptateur graphique d\u00e9tect\u00e9</li>"}},
      {{{"system.serial", root}, {"disks", "aucun disque physique trouv\u00e9"}, {"board.serial", root},
        {"firmware.release_date", root}},
       {"<li>Syst\u00e8me, num\u00e9ro de s\u00e9rie, carte m\u00e8re, num\u00e9ro de s\u00e9rie, micrologiciel, date\u00a0: " +
            std::string("non lisible sans droits d\u2019administrateur</li>"),
        "<li>Disques\u00a0: aucun disque physique trouv\u00e9</li>"}},
      // Items and fields the report has no name for stay as the record writes them, escaped.
      {{{"volumes.<x>", "r"}, {"system.colour", "r"}}, {"<li>volumes.&lt;x&gt;, system.colour\u00a0: r</li>"}},
  };
  for (const Case& c : cases) {
    // Only the gaps change, so the rest of the section stays as in the sample.
    auto h = sample();
    h.gaps = c.gaps;
    const auto html = html_hardware_section(h);
    std::string listed;
    // Collects the list items in page order, closing tag included: the 5 added is the length of
    // "</li>". Comparing the whole collection also catches a surplus line or a changed order. It
    // relies on the section having no list items other than the gaps.
    for (std::size_t at = html.find("<li>"); at != std::string::npos; at = html.find("<li>", at + 1)) {
      listed += html.substr(at, html.find("</li>", at) + 5 - at) + "\n";
    }
    std::string wanted;
    for (const auto& line : c.lines) wanted += line + "\n";
    EXPECT_EQ(listed, wanted);
  }
}

TEST(HtmlHardware, EscapesEveryOutsideText) {
  // The expected texts cover the angle brackets, the ampersand and the double quote. The raw tag
  // is looked for as well, since an escaped copy in one place would not exclude a raw one in
  // another.
  const auto html = html_hardware_section(sample());
  EXPECT_EQ(html.find("<b>Maker"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;Maker&lt;/b&gt; Model &amp; Co"), std::string::npos) << html;
  EXPECT_NE(html.find("Disk &lt;x&gt;"), std::string::npos);
  EXPECT_NE(html.find("SN&quot;1"), std::string::npos);
}

TEST(HtmlHardware, IncompleteTablesAreSaid) {
  auto h = sample();
  // The flag has three states: false brings the notice, while an empty value means that there were
  // no tables to judge.
  h.tables_intact = false;
  EXPECT_NE(html_hardware_section(h).find("Tables du micrologiciel incompl\u00e8tes"), std::string::npos);
  // No tables read is no break in them.
  h.tables_intact.reset();
  EXPECT_EQ(html_hardware_section(h).find("incompl\u00e8tes"), std::string::npos);
}

// A virtual machine without firmware tables: the processor's hypervisor flag is enough to call
// it one, its processors are virtual, and a virtio disk without a model is a virtual disk.
TEST(HtmlHardware, AVirtualMachineWithoutTablesIsCalledOne) {
  platform::FirmwareReading firmware;
  firmware.tables_error = "tables SMBIOS absentes";
  firmware.hypervisor_flag = true;
  platform::DriveFacts vda;
  vda.name = "vda";
  vda.bus = "virtio";
  // The drive claims to spin, as if it were a hard disk. The virtio bus must win, so the type
  // reads "disque virtuel" and "disque dur" must not appear.
  vda.rotational = true;
  vda.size_bytes = std::uint64_t{25} << 30;
  vda.volumes = {"/"};
  const hardware::Hardware h = hardware::assemble(firmware, {vda}, std::nullopt, "aucun pilote Vulkan", false);
  const std::string section = html_hardware_section(h);
  for (const char* part : {"<tr><td data-label=\"Mod\u00e8le\">\u2014</td><td data-label=\"Taille\">25\u202FGio</td>"
                           "<td data-label=\"Bus\">virtio</td><td data-label=\"Type\">disque virtuel</td>"}) {
    EXPECT_NE(section.find(part), std::string::npos) << part << "\n" << section;
  }
  // The device name must not stand in for the missing model, whose cell holds a dash.
  for (const char* part : {"vda", "disque dur"}) EXPECT_EQ(section.find(part), std::string::npos) << part;

  RunRecord record;
  record.report.host.processor = "AMD EPYC";
  // Physical and logical counts are equal here, and the processor line must name them once as 15
  // virtual processors. The same figures are shown below as cores and logical processors when no
  // hypervisor is present.
  record.report.host.physical_cores = 15;
  record.report.host.logical_processors = 15;
  record.hardware = h;
  const std::string page = html_report(record, PageContext{});
  EXPECT_NE(page.find("<dt>Nature</dt><dd>Machine virtuelle</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dt>Processeur</dt><dd>AMD EPYC · 15\u00A0processeurs virtuels</dd>"), std::string::npos);
  EXPECT_EQ(page.find("cœurs physiques"), std::string::npos);

  // A hypervisor that names itself is named.
  firmware.hypervisor_type = "xen";
  record.hardware = hardware::assemble(firmware, {}, std::nullopt, "-", false);
  EXPECT_NE(html_report(record, PageContext{}).find("<dt>Nature</dt><dd>Machine virtuelle (xen)</dd>"),
            std::string::npos);
  // A bare machine says nothing of it, and counts its cores.
  firmware.hypervisor_flag = false;
  firmware.hypervisor_type.clear();
  // Flag and name are both cleared while the tables stay absent. Missing tables alone must
  // therefore not make a machine virtual.
  record.hardware = hardware::assemble(firmware, {}, std::nullopt, "-", false);
  const std::string bare = html_report(record, PageContext{});
  EXPECT_EQ(bare.find("virtuel"), std::string::npos);
  EXPECT_NE(bare.find("AMD EPYC · 15\u00A0cœurs physiques · 15\u00A0processeurs logiques"), std::string::npos);
}

}  // namespace
}  // namespace zirtavo
