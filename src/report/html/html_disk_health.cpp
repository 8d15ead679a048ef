// The "Santé des disques" rows of the report's disks table: each disk's verdict in words
// with the facts that made it, and the readings a technician looks at first.

#include <string>

#include "report/html/html_hardware.hpp"
#include "report/html/html_report.hpp"

namespace zirtavo {

namespace {

const char* verdict_class(hardware::HealthVerdict verdict) {
  switch (verdict) {
    case hardware::HealthVerdict::good:
      return "status-passed";
    case hardware::HealthVerdict::caution:
      return "status-stopped";
    case hardware::HealthVerdict::bad:
      return "status-failed";
    case hardware::HealthVerdict::unknown:
      return "status-neutral";
  }
  return "status-neutral";
}

std::string counter_text(const hardware::Counter128& counter) { return counter.text(); }

// "41 °C · 1 234 h · usure 3 %": what the record holds of these, in this order.
std::string readings(const hardware::DiskHealth& health) {
  std::string out;
  const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " \u00b7 ") + part; };
  if (health.nvme) {
    const auto& n = *health.nvme;
    if (n.temperature_celsius) add(std::to_string(*n.temperature_celsius) + "\u202F\u00b0C");
    add(counter_text(n.power_on_hours) + "\u202Fh de fonctionnement");
    add("usure " + std::to_string(n.percentage_used) + "\u202F%");
    add("r\u00e9serve " + std::to_string(n.available_spare) + "\u202F% (seuil " + std::to_string(n.spare_threshold) +
        "\u202F%)");
  }
  if (health.ata) {
    const auto& a = *health.ata;
    if (a.temperature_celsius) add(std::to_string(*a.temperature_celsius) + "\u202F\u00b0C");
    if (a.power_on_hours) add(std::to_string(*a.power_on_hours) + "\u202Fh de fonctionnement");
    if (a.wear_used_percent) add("usure " + std::to_string(*a.wear_used_percent) + "\u202F%");
    if (a.reallocated_sectors) add(std::to_string(*a.reallocated_sectors) + " r\u00e9allou\u00e9s");
    if (a.pending_sectors) add(std::to_string(*a.pending_sectors) + " en attente");
  }
  return out.empty() ? "\u2014" : out;
}

}  // namespace

std::string html_disk_health_cell(const hardware::Disk& disk) {
  if (!disk.health) return "<td data-label=\"Sant\u00e9\">\u2014</td>";
  const auto& health = *disk.health;
  std::string cell = "<td data-label=\"Sant\u00e9\" class=\"" + std::string(verdict_class(health.verdict)) + "\">" +
                     std::string(hardware::verdict_text(health.verdict));
  // What a record that could not be read says is all there is to say of it.
  if (!health.nvme && !health.ata) {
    std::string why;
    for (const auto& reason : health.reasons) why += (why.empty() ? "" : " ; ") + reason;
    cell += " (" + escape_html(why) + ")";
  }
  return cell + "</td>";
}

std::string html_disk_health_rows(const hardware::Hardware& h) {
  bool any = false;
  for (const auto& d : h.disks) any = any || (d.health && (d.health->nvme || d.health->ata));
  if (!any) return {};
  // Under the disks' own rows, in the same table, so that it costs the page no heading of its
  // own: its header row names the part in its first column.
  std::string html =
      "<tbody class=\"disk-health\">\n<tr><th scope=\"col\" class=\"title\">Sant\u00e9 des disques</th>"
      "<th scope=\"col\">Verdict</th><th scope=\"col\" colspan=\"4\">Constats</th>"
      "<th scope=\"col\" colspan=\"2\">Relev\u00e9s</th></tr>\n";
  for (const auto& d : h.disks) {
    if (!d.health || (!d.health->nvme && !d.health->ata)) continue;
    const auto& health = *d.health;
    html += "<tr><td>" + escape_html(d.model ? *d.model + " (" + d.name + ")" : d.name) + "</td><td class=\"" +
            verdict_class(health.verdict) + "\">" + std::string(hardware::verdict_text(health.verdict)) +
            "</td><td colspan=\"4\">";
    if (health.reasons.size() == 1) {
      html += escape_html(health.reasons.front());
    } else {
      html += "<ul>";
      for (const auto& reason : health.reasons) html += "<li>" + escape_html(reason) + "</li>";
      html += "</ul>";
    }
    html += "</td><td colspan=\"2\">" + escape_html(readings(health)) + "</td></tr>\n";
  }
  html += "</tbody>\n";
  return html;
}

}  // namespace zirtavo
