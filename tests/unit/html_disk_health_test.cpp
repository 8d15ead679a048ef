// The report's "Santé des disques" table: every asked disk with its verdict in words, each
// reason, its main readings, and the machine's texts escaped.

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

TEST(HtmlDiskHealth, EachAskedDiskWithItsVerdictAndReasons) {
  const auto html = html_hardware_section(machine());
  const auto table =
      html.find("<tbody class=\"disk-health\">\n<tr><th scope=\"col\" class=\"title\">Santé des disques</th>");
  ASSERT_NE(table, std::string::npos) << html;
  const auto health = html.substr(table);
  EXPECT_NE(health.find("<td>Fast &lt;Drive&gt; &amp; Co (nvme0n1)</td><td class=\"status-failed\">Mauvais</td>"),
            std::string::npos)
      << health;
  EXPECT_NE(health.find("<td colspan=\"3\">avertissement critique du disque : support passé en lecture seule</td>"),
            std::string::npos);
  // The rows belong to the disks table: its own end follows them.
  EXPECT_NE(health.find("</tbody>\n</table>"), std::string::npos);
  EXPECT_NE(
      health.find("41\u202F°C · 1234\u202Fh de fonctionnement · usure 7\u202F% · réserve 100\u202F% (seuil 10\u202F%)"),
      std::string::npos)
      << health;
  EXPECT_NE(health.find("<td>vda</td><td class=\"status-neutral\">Inconnu</td><td colspan=\"3\">disque virtuel sans "
                        "données SMART</td>"),
            std::string::npos)
      << health;
  // A disk that was not asked has no row; the page never shows the raw text.
  EXPECT_EQ(health.find("sdz"), std::string::npos);
  EXPECT_EQ(html.find("<Drive>"), std::string::npos);
}

TEST(HtmlDiskHealth, NoTableWhenNoDiskWasAsked) {
  auto h = machine();
  for (auto& d : h.disks) d.health.reset();
  EXPECT_EQ(html_hardware_section(h).find("Santé des disques"), std::string::npos);
  EXPECT_EQ(html_disk_health_rows(h), "");
}

}  // namespace
}  // namespace zirtavo
