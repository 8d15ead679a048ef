// The report's disk health: a "Santé" column in the disks table (the verdict in words, and why
// for a disk that could not be read), then the "Santé des disques" rows of every disk whose record
// was read, with each reason and its main readings; the machine's texts escaped.

#include <gtest/gtest.h>

#include <string>

#include "hardware/hardware.hpp"
#include "report/html/html_hardware.hpp"

namespace zirtavo {
namespace {

hardware::Hardware machine() {
  hardware::Hardware h;
  h.source = "none";
  std::vector<std::uint8_t> page(512, 0);
  page[0] = 0x08;
  page[1] = 0x3A;  // 314 K
  page[2] = 0x01;
  page[3] = 100;
  page[4] = 10;
  page[5] = 7;
  page[128] = 0xD2;  // 1234 hours
  page[129] = 0x04;
  hardware::Disk nvme;
  nvme.name = "nvme0n1";
  nvme.model = "Fast <Drive> & Co";
  nvme.health = hardware::disk_health(*hardware::parse_nvme_health(page));
  hardware::Disk virtio;
  virtio.name = "vda";
  virtio.health = hardware::unknown_health("disque virtuel sans données SMART");
  hardware::Disk unasked;
  unasked.name = "sdz";
  h.disks = {nvme, virtio, unasked};
  return h;
}

TEST(HtmlDiskHealth, EachDiskWithItsVerdictAndEachReadRecordWithItsReasons) {
  const auto html = html_hardware_section(machine());
  EXPECT_NE(html.find("<th scope=\"col\">Volumes</th><th scope=\"col\">Santé</th></tr></thead>"), std::string::npos)
      << html;
  // The verdict of each disk in its own row.
  EXPECT_NE(html.find("<td data-label=\"Santé\" class=\"status-failed\">Mauvais</td></tr>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td data-label=\"Santé\" class=\"status-neutral\">Inconnu (disque virtuel sans données SMART)</td></tr>"),
            std::string::npos)
      << html;
  // A disk without a model shows none, not its device name.
  EXPECT_EQ(html.find("sdz</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td data-label=\"Santé\">\u2014</td></tr>"), std::string::npos) << html;

  const auto rows =
      html.find("<tbody class=\"disk-health\">\n<tr><th scope=\"col\" class=\"title\">Santé des disques</th>");
  ASSERT_NE(rows, std::string::npos) << html;
  const auto health = html.substr(rows);
  EXPECT_NE(health.find("<td>Fast &lt;Drive&gt; &amp; Co (nvme0n1)</td><td class=\"status-failed\">Mauvais</td>"),
            std::string::npos)
      << health;
  EXPECT_NE(health.find("<td colspan=\"4\">avertissement critique du disque : support passé en lecture seule</td>"),
            std::string::npos);
  EXPECT_NE(
      health.find("41\u202F°C · 1234\u202Fh de fonctionnement · usure 7\u202F% · réserve 100\u202F% (seuil 10\u202F%)"),
      std::string::npos)
      << health;
  // The rows belong to the disks table, and list only the records that were read.
  EXPECT_NE(health.find("</tbody>\n</table>"), std::string::npos);
  EXPECT_EQ(health.find("vda"), std::string::npos);
  EXPECT_EQ(health.find("sdz"), std::string::npos);
  EXPECT_EQ(html.find("<Drive>"), std::string::npos);
}

TEST(HtmlDiskHealth, WithoutARecordReadOnlyTheColumn) {
  auto h = machine();
  h.disks.erase(h.disks.begin());
  EXPECT_EQ(html_disk_health_rows(h), "");
  const auto html = html_hardware_section(h);
  EXPECT_EQ(html.find("Santé des disques"), std::string::npos);
  EXPECT_NE(html.find("<th scope=\"col\">Santé</th>"), std::string::npos);
  for (auto& d : h.disks) d.health.reset();
  EXPECT_EQ(html_hardware_section(h).find("Santé"), std::string::npos);
}

}  // namespace
}  // namespace zirtavo
