// The report's "Matériel" section, built from the hardware record alone.

#include "report/html/html_hardware.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "report/html/html_parts.hpp"
#include "report/html/html_report.hpp"

namespace zirtavo {

namespace {

// Builds two HTML blocks about the machine. html_hardware_section appends to one string from the
// hardware record, while write_machine writes to a Page from the host facts, with the hardware
// record as an optional extra. In the first, small helpers turn optional values into cell text,
// with a dash for a missing one, and escape recorded text; row and cell then wrap that text in
// markup and add no escaping themselves. Gaps go through gap_label, which names an item, and
// gap_lines, which groups the names by reason and escapes the result. The two functions share no
// state.
std::string shown(const std::optional<std::string>& text) { return text ? escape_html(*text) : "\u2014"; }

// Sizes as the rest of the report writes them: binary units, a decimal comma, a narrow
// no-break space before the unit.
std::string size_text(std::optional<std::uint64_t> bytes) {
  // A missing size is a dash rather than a zero, which would read as a size the machine had
  // reported.
  if (!bytes) return "\u2014";
  // The html:: qualifier matters: without it the name would resolve to this function, which would
  // then call itself.
  return html::size_text(static_cast<double>(*bytes));
}

std::string number(std::optional<std::uint32_t> value, const char* unit) {
  if (!value) return "\u2014";
  return std::to_string(*value) + unit;
}

// Missing parts leave no double space: no manufacturer, product "X1" and version "2" give "X1 2".
// The dash stands for the whole group, not for one missing part.
std::string joined(std::initializer_list<std::optional<std::string>> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!part) continue;
    if (!out.empty()) out += " ";
    out += escape_html(*part);
  }
  return out.empty() ? "\u2014" : out;
}

// A cell named by its column, which a narrow screen shows before the value (the table's rows
// become cards there, so that no word is cut).
std::string cell(std::string_view label, const std::string& value) {
  // Label and value go in as they are, so the value must already be escaped. The label should
  // match the column's header, since it replaces that header on a narrow screen.
  return "<td data-label=\"" + std::string(label) + "\">" + value + "</td>";
}

// The value is taken as markup: callers escape recorded text first, and escaping it again here
// would show the entities to the reader.
void row(std::string& html, const char* label, const std::string& value) {
  html += "<tr><th scope=\"row\">";
  html += label;
  html += "</th><td>" + value + "</td></tr>\n";
}

// The French name of a gap's item: "system", or "system.serial" (item, then field); any other
// item as the record writes it.
std::string gap_label(const std::string& item) {
  // Keys are matched exactly and hold the part before the first dot. A new item without an entry
  // here still appears in the report, under its recorded name.
  static constexpr std::pair<std::string_view, std::string_view> items[] = {
      {"system", "Syst\u00e8me"},     {"board", "Carte m\u00e8re"},         {"firmware", "Micrologiciel"},
      {"processors", "Processeurs"}, {"memory", "M\u00e9moire"},             {"disks", "Disques"},
      {"graphics", "Pilotes graphiques"}};
  static constexpr std::pair<std::string_view, std::string_view> fields[] = {
      {"manufacturer", "fabricant"}, {"product", "mod\u00e8le"},       {"version", "version"},
      {"serial", "num\u00e9ro de s\u00e9rie"}, {"sku", "r\u00e9f\u00e9rence SKU"}, {"family", "famille"},
      {"chassis", "ch\u00e2ssis"},   {"vendor", "\u00e9diteur"},         {"release_date", "date"}};
  // Shared by both tables. The views it returns point into static tables, so they stay valid after
  // the lookup.
  const auto find = [](const auto& table, std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [name, label] : table) {
      if (name == key) return label;
    }
    return std::nullopt;
  };
  const auto dot = item.find('.');
  // With no dot, substr takes the whole item, so "disks" is looked up as it stands.
  // "system.serial" is looked up as "system", then "serial", and becomes "Système, numéro de
  // série".
  const auto top = find(items, std::string_view(item).substr(0, dot));
  if (!top) return item;
  if (dot == std::string::npos) return std::string(*top);
  const auto field = find(fields, std::string_view(item).substr(dot + 1));
  // An unknown field gives back the whole recorded item rather than the item's French name alone,
  // which would hide what was missing: "system.other" stays "system.other".
  return field ? std::string(*top) + ", " + std::string(*field) : item;
}

// One line per reason, naming every item that has it in the order the record lists them:
// "Système, carte mère, micrologiciel : tables SMBIOS absentes".
std::vector<std::string> gap_lines(const std::vector<hardware::Gap>& gaps) {
  // A vector of pairs searched in sequence, not a map, so that reasons keep the order of their
  // first appearance.
  std::vector<std::pair<std::string, std::vector<std::string>>> by_reason;
  for (const auto& gap : gaps) {
    auto same = std::find_if(by_reason.begin(), by_reason.end(), [&](const auto& entry) { return entry.first == gap.reason; });
    // The iterator is taken again from insert, because growing the vector can invalidate the old
    // one.
    if (same == by_reason.end()) same = by_reason.insert(by_reason.end(), {gap.reason, {}});
    same->second.push_back(gap_label(gap.item));
  }
  std::vector<std::string> lines;
  for (const auto& [reason, labels] : by_reason) {
    std::string line;
    for (const auto& label : labels) {
      // The first label keeps its capital because it opens the line.
      if (line.empty()) {
        line = label;
      } else {
        // Later names in lower case, as in a sentence; the labels begin with an ASCII letter.
        std::string lowered = label;
        if (!lowered.empty() && lowered[0] >= 'A' && lowered[0] <= 'Z') lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
        line += ", " + lowered;
      }
    }
    // Escaped once, after the names are joined and lowered, so that the change of case works on
    // plain text and not on an entity.
    lines.push_back(escape_html(line) + "\u00a0: " + escape_html(reason));
  }
  return lines;
}

// A disk of a virtual machine (virtio, Xen, Hyper-V) is virtual, whatever its rotational flag says.
std::string disk_kind(const hardware::Disk& disk) {
  // Compared exactly, case included. This test comes before the rotational flag, so a "virtio"
  // disk flagged as rotational is still "disque virtuel"; a disk with no bus matches none of
  // these.
  static constexpr std::string_view virtual_buses[] = {"virtio", "Xen", "Hyper-V", "VMBus"};
  for (const std::string_view bus : virtual_buses) {
    if (disk.bus == bus) return "disque virtuel";
  }
  // An unknown flag is a dash, kept apart from false, which means SSD.
  if (!disk.rotational) return "\u2014";
  return *disk.rotational ? "disque dur" : "SSD";
}

}  // namespace

std::string html_hardware_section(const hardware::Hardware& h) {
  std::string html = "<section class=\"hardware\">\n<h2>Mat\u00e9riel</h2>\n<table class=\"identity\">\n";
  if (h.system) {
    row(html, "Syst\u00e8me", joined({h.system->manufacturer, h.system->product, h.system->version}));
    // The serial number gets a row just when it is known, while an unknown name in the row above
    // shows a dash.
    if (h.system->serial) row(html, "Num\u00e9ro de s\u00e9rie", escape_html(*h.system->serial));
  }
  // The tables' own word; the machine section says it from the processor's flag as well.
  if (h.system && h.system->virtual_machine == true) {
    row(html, "Machine virtuelle", h.system->hypervisor ? escape_html(*h.system->hypervisor) : "oui");
  }
  if (h.board) row(html, "Carte m\u00e8re", joined({h.board->manufacturer, h.board->product, h.board->version}));
  if (h.firmware) {
    std::string firmware = joined({h.firmware->vendor, h.firmware->version});
    if (h.firmware->release_date) firmware += " du " + escape_html(*h.firmware->release_date);
    // Any boot mode other than "uefi" is written as BIOS; an absent one adds nothing. Vendor "A",
    // version "1.2" and mode "uefi" give "A 1.2 (démarrage UEFI)".
    if (h.firmware->boot_mode) firmware += *h.firmware->boot_mode == "uefi" ? " (d\u00e9marrage UEFI)" : " (d\u00e9marrage BIOS)";
    row(html, "Micrologiciel", firmware);
  }
  for (const auto& cpu : h.processors) {
    // An empty socket is left out unless the record still names a processor for it.
    if (!cpu.populated && !cpu.version) continue;
    std::string text = shown(cpu.version);
    if (cpu.socket) text += ", support " + escape_html(*cpu.socket);
    if (cpu.cores) text += ", " + html::counted(static_cast<double>(*cpu.cores), 0, "c\u0153ur", "c\u0153urs");
    if (cpu.threads) {
      text += ", " + html::counted(static_cast<double>(*cpu.threads), 0, "processeur logique", "processeurs logiques");
    }
    row(html, "Processeur", text);
  }
  html += "</table>\n";

  if (h.memory) {
    html += "<h3>M\u00e9moire";
    // This is the recorded slot count, not the number of rows below, so the two may differ.
    if (h.memory->slots) html += " (" + std::to_string(*h.memory->slots) + "\u202Femplacements)";
    html += "</h3>\n<table class=\"modules cards\">\n<thead><tr><th scope=\"col\">Emplacement</th><th scope=\"col\">Taille</th>"
            "<th scope=\"col\">Type</th><th scope=\"col\">Vitesse</th><th scope=\"col\">Fabricant</th>"
            "<th scope=\"col\">R\u00e9f\u00e9rence</th><th scope=\"col\">N\u00b0 de s\u00e9rie</th></tr></thead>\n<tbody>\n";
    for (const auto& m : h.memory->devices) {
      html += "<tr>" + cell("Emplacement", joined({m.locator, m.bank}));
      if (!m.installed) {
        // Six columns follow the slot's name, so the cell spans six to fill the seven-column row.
        // Adding a column to the table means changing this number too.
        html += "<td colspan=\"6\">vide</td></tr>\n";
        continue;
      }
      html += cell("Taille", size_text(m.size_bytes)) + cell("Type", joined({m.type, m.form_factor})) +
              cell("Vitesse", number(m.configured_speed_mts ? m.configured_speed_mts : m.speed_mts, "\u202FMT/s")) +
              cell("Fabricant", shown(m.manufacturer)) + cell("R\u00e9f\u00e9rence", shown(m.part_number)) +
              cell("N\u00b0 de s\u00e9rie", shown(m.serial)) + "</tr>\n";
    }
    html += "</tbody>\n</table>\n";
  }

  if (!h.disks.empty()) {
    // Decided once for the whole table: the header and the rows below test the same flag, so a
    // column exists for all the disks or for none.
    const bool health = std::any_of(h.disks.begin(), h.disks.end(), [](const auto& d) { return d.health.has_value(); });
    html += "<h3>Disques</h3>\n<table class=\"disks cards\">\n<thead><tr><th scope=\"col\">Mod\u00e8le</th>"
            "<th scope=\"col\">Taille</th><th scope=\"col\">Bus</th><th scope=\"col\">Type</th>"
            "<th scope=\"col\">N\u00b0 de s\u00e9rie</th><th scope=\"col\">Micrologiciel</th><th scope=\"col\">Volumes</th>";
    if (health) html += "<th scope=\"col\">Sant\u00e9</th>";
    html += "</tr></thead>\n<tbody>\n";
    for (const auto& d : h.disks) {
      std::string volumes;
      // The comma depends on what is already in the list, so the first volume gets none: "C:" then
      // "D:" give "C:, D:".
      for (const auto& v : d.volumes) volumes += (volumes.empty() ? "" : ", ") + escape_html(v);
      html += "<tr>" + cell("Mod\u00e8le", shown(d.model)) + cell("Taille", size_text(d.size_bytes)) +
              cell("Bus", shown(d.bus)) + cell("Type", disk_kind(d)) + cell("N\u00b0 de s\u00e9rie", shown(d.serial)) +
              cell("Micrologiciel", shown(d.firmware)) + cell("Volumes", volumes.empty() ? "\u2014" : volumes);
      if (health) html += html_disk_health_cell(d);
      html += "</tr>\n";
    }
    // The health rows come as a table body of their own, so they go after this body closes and
    // before the table does.
    html += "</tbody>\n" + html_disk_health_rows(h) + "</table>\n";
  }

  if (!h.graphics.empty()) {
    html += "<h3>Graphique</h3>\n<table class=\"graphics\">\n<thead><tr><th scope=\"col\">Adaptateur</th>"
            "<th scope=\"col\">Pilote</th><th scope=\"col\">Version</th></tr></thead>\n<tbody>\n";
    for (const auto& g : h.graphics) {
      html += "<tr><td>" + joined({g.vendor, g.name}) + "</td><td>" + shown(g.driver) + "</td><td>" +
              shown(g.driver_info ? g.driver_info : g.driver_version) + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
  }

  // The list also appears with no gaps when the firmware tables were cut short, as that warning is
  // an entry of its own.
  if (!h.gaps.empty() || h.tables_intact == false) {
    html += "<ul class=\"gaps\">\n";
    if (h.tables_intact == false) html += "<li>Tables du micrologiciel incompl\u00e8tes : lues jusqu\u2019\u00e0 la premi\u00e8re incoh\u00e9rence.</li>\n";
    // gap_lines has already escaped these lines; escaping them again would show entities to the
    // reader.
    for (const auto& line : gap_lines(h.gaps)) html += "<li>" + line + "</li>\n";
    html += "</ul>\n";
  }
  html += "</section>\n";
  return html;
}

namespace html {

void write_machine(Page& page, const Host& host, const hardware::Hardware* hardware) {
  page.raw("<section aria-labelledby=\"machine\">\n<h2 id=\"machine\">Machine</h2>\n<dl>\n");
  if (host.machine) page.fact("Nom", *host.machine);
  page.fact("Système", host.os);
  // The machine's own architecture wins; the other field is used when it is empty, and with both
  // empty the row is dropped.
  const std::string& architecture = host.machine_architecture.empty() ? host.architecture : host.machine_architecture;
  if (!architecture.empty()) page.fact("Architecture", architecture);
  // A null record counts as not virtual, so the dereference in the branch below cannot meet a null
  // pointer.
  const bool virtual_machine = hardware != nullptr && hardware::is_virtual_machine(*hardware);
  if (virtual_machine) {
    const auto hypervisor = hardware::hypervisor_of(*hardware);
    page.fact("Nature", hypervisor ? "Machine virtuelle (" + *hypervisor + ")" : "Machine virtuelle");
  }
  std::string processor = host.processor;
  if (virtual_machine) {
    // The cores a virtual machine counts are the processors its hypervisor gives it.
    processor += " · " + html::counted(static_cast<double>(host.logical_processors), 0, "processeur virtuel",
                                       "processeurs virtuels");
  } else {
    // Physical cores may be unknown; the logical count is then written alone.
    if (host.physical_cores) {
      processor += " · " + html::counted(static_cast<double>(*host.physical_cores), 0, "cœur physique", "cœurs physiques");
    }
    processor += " · " + html::counted(static_cast<double>(host.logical_processors), 0, "processeur logique",
                                       "processeurs logiques");
  }
  page.fact("Processeur", processor);
  page.fact("Mémoire vive", html::size_text(static_cast<double>(host.total_memory_bytes)) + " installés · " +
                                html::size_text(static_cast<double>(host.available_memory_bytes)) + " disponibles");
  page.raw("<dt>GPU</dt><dd>");
  if (host.graphics_adapters.empty()) page.raw("Aucun adaptateur recensé");
  for (std::size_t i = 0; i < host.graphics_adapters.size(); ++i) {
    if (i != 0) page.raw(" · ");
    page.text(host.graphics_adapters[i]);
  }
  page.raw("</dd>\n<dt>Volumes</dt><dd>");
  // The list opens and closes on the same test, here and after the loop, so that the tags stay
  // balanced when there are no volumes. The sensors below follow the same pattern.
  if (host.volumes.empty()) page.raw("Aucun volume recensé");
  else page.raw("<ul>");
  for (const Volume& volume : host.volumes) {
    page.raw("<li>").text(volume.mount).raw(" · ").text(volume.filesystem).raw(" · ");
    page.text(html::size_text(static_cast<double>(volume.available_bytes))).raw(" libres sur ");
    page.text(html::size_text(static_cast<double>(volume.total_bytes))).raw("</li>");
  }
  if (!host.volumes.empty()) page.raw("</ul>");
  page.raw("</dd>\n");
  const std::vector<std::string> none;
  // The named empty vector lets the code below work the same way with or without a hardware
  // record.
  const std::vector<std::string>& unanswered = hardware != nullptr ? hardware->unanswered_volumes : none;
  if (!unanswered.empty()) {
    std::string mounts;
    for (const std::string& mount : unanswered) mounts += (mounts.empty() ? "" : ", ") + mount;
    page.fact("Volumes sans r\u00e9ponse", mounts);
  }
  page.raw("<dt>Capteurs</dt><dd>");
  if (host.sensors.empty()) page.raw("Aucun capteur de température recensé");
  else page.raw("<ul>");
  for (const Sensor& sensor : host.sensors) {
    page.raw("<li>").text(sensor.label).raw(" · ").text(html::celsius_text(sensor.celsius)).raw("</li>");
  }
  if (!host.sensors.empty()) page.raw("</ul>");
  page.raw("</dd>\n</dl>\n</section>\n");
}

}  // namespace html

}  // namespace zirtavo
