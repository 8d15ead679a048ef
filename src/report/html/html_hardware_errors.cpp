// The errors the hardware reported itself during the tests: the verdict's words when a test
// that passed saw some, and the section that lists them with the sources watched and not.

#include <algorithm>

#include "report/html/html_parts.hpp"

namespace zirtavo::html {

namespace {

// Turns the errors that hardware reported into French text and HTML. Small helpers word an event's
// severity, kind, source and component, and write_event_row puts them in a table row that the test
// section and the restart section share. For the verdict, hardware_error_counts feeds
// hardware_error_words, which hardware_error_sentence wraps in a sentence. sources_of merges what
// the tests say of their sources: with no events, hardware_error_summary gives them in one line,
// and with events, write_hardware_errors puts them under its table, so the two do not both speak
// for the same tests.
std::string_view severity_text(hardware::ErrorSeverity severity) {
  switch (severity) {
    case hardware::ErrorSeverity::corrected:
      return "corrigée";
    case hardware::ErrorSeverity::uncorrected:
      return "non corrigée";
    case hardware::ErrorSeverity::fatal:
      return "fatale";
    case hardware::ErrorSeverity::warning:
      return "avertissement";
  }
  return "avertissement";
}

// The switch has no default, so a compiler can warn when a new kind lacks its words. The last
// return covers a value outside the enumeration.
std::string_view kind_text(hardware::ErrorKind kind) {
  switch (kind) {
    case hardware::ErrorKind::processor:
      return "processeur";
    case hardware::ErrorKind::memory:
      return "mémoire";
    case hardware::ErrorKind::pcie:
      return "lien PCIe";
    case hardware::ErrorKind::gpu:
      return "carte graphique";
    case hardware::ErrorKind::disk:
      return "disque";
    case hardware::ErrorKind::thermal:
      return "température";
  }
  return "processeur";
}

// A name not listed here is shown as recorded, so a new source still appears. The result is plain
// text, not markup, and is to be written with page.text.
std::string source_text(std::string_view source) {
  if (source == "kernel_log") return "journal du noyau";
  if (source == "edac") return "compteurs EDAC de la mémoire";
  if (source == "aer") return "compteurs PCIe AER";
  if (source == "event_log") return "journal des événements de Windows";
  if (source == "pstore") return "traces gardées au redémarrage";
  return std::string(source);
}

// Lists the known parts in a fixed order: processor 3 and bank 5 give "processeur 3, banc 5". The
// numbers are tested for presence, not for value, so processor 0 is named too.
std::string component_text(const hardware::ErrorComponent& component) {
  std::string out;
  const auto add = [&out](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += ", ";
    out += part;
  };
  if (component.processor) add("processeur " + std::to_string(*component.processor));
  if (component.apic_id) add("APIC " + std::to_string(*component.apic_id));
  if (component.bank) add("banc " + std::to_string(*component.bank));
  if (!component.memory_module.empty()) add("module " + component.memory_module);
  if (!component.memory_controller.empty()) add("contrôleur " + component.memory_controller);
  // The device's name is written just with its address; a name without an address is left out.
  if (!component.pci_address.empty())
    add("PCI " + component.pci_address + (component.pci_name.empty() ? "" : " " + component.pci_name));
  if (!component.disk.empty()) add("disque " + component.disk);
  if (!component.gpu.empty()) add("pilote " + component.gpu);
  return out.empty() ? "non précisé" : out;
}

void write_event_row(Page& page, const hardware::HardwareEvent& event, std::string_view test) {
  page.raw("<tr><td>");
  // The sign is checked before the cast, since a negative time would become a huge unsigned one.
  // Dividing by 1000 turns milliseconds into seconds and drops the rest. With no usable time the
  // cell stays empty but is still written, so the columns stay aligned.
  if (event.unix_ms && *event.unix_ms >= 0) {
    if (const auto time = platform::local_time(static_cast<std::uint64_t>(*event.unix_ms) / 1000))
      page.text(clock_text(*time));
  }
  page.raw("</td><td>").text(test);
  page.raw("</td><td>").text(kind_text(event.kind));
  // The severity's name goes raw into the class attribute, so severity_name must return words fit
  // for one. The reader sees the French word in the cell.
  page.raw("</td><td class=\"severity ").raw(hardware::severity_name(event.severity)).raw("\">");
  page.text(severity_text(event.severity));
  page.raw("</td><td>").text(whole_number(event.count));
  page.raw("</td><td>").text(component_text(event.component));
  page.raw("</td><td>").text(source_text(event.source));
  // Long system lines are cut at 600 to keep the row readable; shorter ones pass whole.
  page.raw("</td><td class=\"system-line\">").text(event.line.substr(0, 600)).raw("</td></tr>\n");
}

}  // namespace

HardwareErrorCounts hardware_error_counts(const std::vector<PlannedTest>& tests) {
  HardwareErrorCounts counts;
  for (const PlannedTest& test : tests) {
    // A test may have no facts, and then adds nothing.
    if (test.facts == nullptr) continue;
    for (const auto& event : test.facts->hardware_errors) {
      switch (event.severity) {
        case hardware::ErrorSeverity::corrected:
          counts.corrected += event.count;
          break;
        case hardware::ErrorSeverity::uncorrected:
        // Fatal errors are added to the uncorrected ones. The sums use the count inside an event,
        // so a corrected event of 4 and a fatal one of 1 give 4 corrected and 1 uncorrected.
        case hardware::ErrorSeverity::fatal:
          counts.uncorrected += event.count;
          break;
        case hardware::ErrorSeverity::warning:
          counts.warnings += event.count;
          break;
      }
    }
  }
  return counts;
}

std::string hardware_error_words(const HardwareErrorCounts& counts) {
  // The worst group present speaks alone: 1 uncorrected and 12 corrected errors give words about
  // the uncorrected one. When the three counts are zero the result is empty, which the sentence
  // below takes as nothing to say.
  if (counts.uncorrected != 0)
    return counted(static_cast<double>(counts.uncorrected), 0, "erreur non corrigée", "erreurs non corrigées");
  if (counts.corrected != 0)
    return counted(static_cast<double>(counts.corrected), 0, "erreur corrigée", "erreurs corrigées");
  if (counts.warnings != 0) return counted(static_cast<double>(counts.warnings), 0, "avertissement", "avertissements");
  return {};
}

// The text says "Réussi", yet the counts do not hold the test's outcome, so the caller must use it
// for a test that passed.
std::string hardware_error_sentence(const HardwareErrorCounts& counts) {
  const std::string what = hardware_error_words(counts);
  if (what.empty()) return {};
  return "Réussi, mais le matériel a signalé " + what + " pendant le test";
}

namespace {

// The sources as the tests saw them: watched when any test watched one, else the first reason.
std::vector<platform::ErrorSourceState> sources_of(const std::vector<PlannedTest>& tests) {
  std::vector<platform::ErrorSourceState> sources;
  for (const PlannedTest& test : tests) {
    if (test.facts == nullptr) continue;
    for (const auto& source : test.facts->error_sources) {
      // Sources are matched by name and keep the order in which they were first seen.
      auto known = std::find_if(sources.begin(), sources.end(),
                                [&](const platform::ErrorSourceState& each) { return each.name == source.name; });
      if (known == sources.end()) {
        sources.push_back(source);
      } else if (source.watched && !known->watched) {
        *known = source;
      }
    }
  }
  return sources;
}

std::string sources_text(const std::vector<platform::ErrorSourceState>& sources) {
  std::string out;
  for (const auto& source : sources) {
    if (!out.empty()) out += " ; ";
    // The counters are plural ("compteurs EDAC de la mémoire surveillés").
    const bool plural = source.name == "edac" || source.name == "aer";
    out += source_text(source.name) + (source.watched ? " surveillé" : " non surveillé");
    // The plural ending must follow the participle at once, before the reason in brackets is
    // added.
    if (plural) out += 's';
    if (!source.watched) out += " (" + source.reason + ")";
  }
  return out;
}

// Counts event records, not the errors they stand for: one record with a count of 40 adds 1.
std::size_t event_count(const std::vector<PlannedTest>& tests) {
  std::size_t events = 0;
  for (const PlannedTest& test : tests)
    if (test.facts != nullptr) events += test.facts->hardware_errors.size();
  return events;
}

}  // namespace

std::string hardware_error_summary(const std::vector<PlannedTest>& tests) {
  const auto sources = sources_of(tests);
  // Without sources there is no ground to say that no error was reported, so the result is empty.
  // With events the section below tells the story instead.
  if (sources.empty() || event_count(tests) != 0) return {};
  return "aucune signalée · " + sources_text(sources);
}

void write_hardware_errors(Page& page, const std::vector<PlannedTest>& tests) {
  const auto sources = sources_of(tests);
  // A journal cut by a crash keeps the events but not the sources, which come with the test's end.
  if (event_count(tests) == 0) return;
  page.raw("<section class=\"hardware-errors\">\n<h2>Erreurs signalées par le matériel</h2>\n");
  page.raw(
      "<p>Le processeur, la mémoire, les liens PCIe, les disques et la carte graphique signalent eux-mêmes les "
      "erreurs qu’ils détectent, même corrigées : une erreur corrigée pendant un test est un signe d’instabilité, "
      "pas un bruit.</p>\n");
  page.raw(
      "<table class=\"hardware-errors\">\n<thead><tr><th>Heure</th><th>Test</th><th>Type</th><th>Gravité</th>"
      "<th>Nombre</th><th>Composant</th><th>Source</th><th>Ligne du système</th></tr></thead>\n<tbody>\n");
  for (const PlannedTest& test : tests) {
    if (test.facts == nullptr) continue;
    for (const auto& event : test.facts->hardware_errors) {
      // A test that has facts must have its configuration set too, as it is read here without a
      // check.
      write_event_row(page, event, kind_name(test.configuration->kind));
    }
  }
  page.raw("</tbody>\n</table>\n");
  // Events can be present without sources, and the paragraph is then dropped instead of being left
  // empty.
  if (!sources.empty()) page.raw("<p>Sources : ").text(sources_text(sources)).raw(".</p>\n");
  page.raw("</section>\n");
}

}  // namespace zirtavo::html

namespace zirtavo {

std::string html_restart_section(const std::vector<hardware::HardwareEvent>& events,
                                 const platform::KeptAcrossRestart& kept) {
  // The page writes into this string, so it is declared first and outlives the page.
  std::string out;
  html::Page page(out);
  page.raw("<section class=\"restart\">\n<h2>Au redémarrage</h2>\n<p>");
  if (events.empty()) {
    // No events has two meanings: the system keeps such traces and found none, or it keeps none
    // and the reason is given.
    if (kept.kept) {
      page.text("Au redémarrage, le système n’a enregistré aucune erreur matérielle depuis le début du journal.");
    } else {
      page.text("Le système ne garde aucune trace des erreurs d’avant un redémarrage : " + kept.reason + ".");
    }
    page.raw("</p>\n</section>\n");
    return out;
  }
  // The early return above ensures there is an event to point to. On a tie, max_element gives the
  // first of the worst.
  const auto worst = std::max_element(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return hardware::severity_rank(a.severity) < hardware::severity_rank(b.severity);
  });
  std::string line = "Au redémarrage, le système a enregistré ";
  // Calling them all warnings holds as long as severity_rank puts a warning below the other
  // severities.
  if (worst->severity == hardware::ErrorSeverity::warning) {
    line += events.size() == 1 ? "un avertissement du matériel" : std::to_string(events.size()) + " avertissements du matériel";
  } else if (events.size() == 1) {
    line += "une erreur matérielle " + std::string(html::severity_text(worst->severity));
  } else {
    // Three events with a fatal one among them give "3 erreurs matérielles, la plus grave fatale".
    // The number is that of records, not the sum of their counts.
    line += std::to_string(events.size()) + " erreurs matérielles, la plus grave " +
            std::string(html::severity_text(worst->severity));
  }
  line += " (" + html::component_text(worst->component) + ")";
  page.text(line).raw("</p>\n");
  page.raw("<table class=\"hardware-errors\">\n<thead><tr><th>Heure</th><th>Test</th><th>Type</th><th>Gravité</th>"
           "<th>Nombre</th><th>Composant</th><th>Source</th><th>Ligne du système</th></tr></thead>\n<tbody>\n");
  // No test was running, so the test's name is empty; the cell remains and the row still fits the
  // eight headers.
  for (const auto& event : events) html::write_event_row(page, event, "");
  page.raw("</tbody>\n</table>\n</section>\n");
  return out;
}

}  // namespace zirtavo
