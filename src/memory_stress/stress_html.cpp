/*
 * Renders one finished run as a French HTML section, built from a StressOutcome alone with nothing
 * kept between calls. An outcome that was never prepared ends after a single paragraph. Otherwise
 * the coverage, the facts and the phase table come first, and the chart and error table follow
 * only when wrong words were counted. Table cells and facts are escaped where they are written, so
 * the small formatting helpers return plain text. Figures for the reader take a decimal comma,
 * while drawing coordinates keep the point.
 */
#include "memory_stress/stress_html.hpp"

#include <bit>
#include <cstdio>

#include "memory_stress/stress_document.hpp"
#include "report/html/html_report.hpp"
#include "report/memory_words.hpp"

namespace zirtavo::memory_stress {

namespace {

// The errors table shows this many rows; the JSON document keeps every recorded one.
constexpr std::size_t shown_errors = 100;
// Units of the SVG's viewBox, not pixels: the drawing stretches to the width of its container. The
// labels have their baseline at y 78, so a height below that would cut them off.
constexpr double chart_width = 640;
constexpr double chart_height = 90;

// The 19 bytes are exactly "0x", sixteen digits and the closing null. Zero padding gives each word
// the same length, so 255 becomes 0x00000000000000ff and two words can be compared digit by digit.
std::string hex_word(std::uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Formats first and then swaps the point for a comma, so 12.34 with one decimal gives "12,3".
std::string decimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string shown = text;
  for (char& c : shown) {
    if (c == '.') c = ',';
  }
  return shown;
}

// A drawing coordinate: a decimal point, as SVG reads it.
std::string coordinate(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Without a default case, a compiler can warn when an enumerator is added and not handled here.
// The views point at literals, so they stay valid.
std::string_view reread_text(Reread reread) {
  switch (reread) {
    case Reread::still_wrong: return "toujours fausse (bit ou cellule défaillant)";
    case Reread::right_again: return "correcte (erreur passagère)";
    case Reread::different: return "une autre valeur fausse";
  }
  return "";
}

// Escapes its text, so callers pass plain words; markup given here would appear literally on the
// page.
void cell(std::string& out, std::string_view text, bool number = false) {
  out += number ? "<td class=\"number\">" : "<td>";
  out += escape_html(text);
  out += "</td>";
}

// Each wrong word as a mark at its place in the test's memory.
void write_error_chart(std::string& out, const StressOutcome& outcome) {
  const auto& errors = outcome.record.errors;
  // At least 1, so that a record with no reserved bytes does not divide by zero below.
  const double span = static_cast<double>(std::max<std::uint64_t>(outcome.record.reserved_bytes, 1));
  out += "<figure><svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" viewBox=\"0 0 ";
  out += coordinate(chart_width) + " " + coordinate(chart_height);
  out += "\" width=\"100%\" aria-label=\"Mots faux selon leur place dans la mémoire testée\">";
  out += "<rect x=\"0\" y=\"10\" width=\"" + coordinate(chart_width) +
         "\" height=\"50\" fill=\"#f4f6f9\" stroke=\"#c9d1db\"/>";
  // Draws every recorded error, not just the rows the table is limited to.
  for (const auto& error : errors) {
    // An error halfway through the reserved memory lands at 0.5 * 640 = 320.0. With 64 GiB
    // reserved, one unit stands for 102.4 MiB, so neighbouring errors can draw over each other.
    const double x = static_cast<double>(error.offset) / span * chart_width;
    out += "<line x1=\"" + coordinate(x) + "\" x2=\"" + coordinate(x) +
           "\" y1=\"12\" y2=\"58\" stroke=\"#b3261e\" stroke-width=\"1\"/>";
  }
  out += "<text x=\"0\" y=\"78\" font-size=\"11\">0</text>";
  out += "<text x=\"" + coordinate(chart_width) + "\" y=\"78\" font-size=\"11\" text-anchor=\"end\">" +
         escape_html(gibibytes_text(outcome.record.reserved_bytes)) + "</text>";
  out += "</svg><figcaption>Mots faux selon leur place dans la mémoire testée</figcaption></figure>";
}

}  // namespace

// Looks the words up by the phase's JSON name, the same key the journal writes, so changing a JSON
// name affects this lookup too.
std::string_view phase_name(workload::StressPhase phase) { return memory_phase_words(workload::json_name(phase)); }

std::string html_stress_section(const StressOutcome& outcome) {
  const auto& record = outcome.record;
  std::string out = "<section class=\"memory-stress\"><h2>Test de la mémoire complète</h2>";
  // Each early return has to close the section itself.
  if (!outcome.prepared) {
    out += "<p>La mémoire n’a pas pu être réservée : le test n’a pas tourné.</p></section>";
    return out;
  }
  out += "<p class=\"coverage\">" +
         escape_html(coverage_text(record.covered_bytes, outcome.installed_bytes, record.passes)) + "</p>";
  out += "<p>" + escape_html(not_covered_text(record.covered_bytes, outcome.installed_bytes)) +
         " : le test ne vérifie pas la mémoire que le système utilise.</p>";
  out += "<dl>";
  const auto fact = [&out](std::string_view term, std::string_view description) {
    out += "<dt>" + escape_html(term) + "</dt><dd>" + escape_html(description) + "</dd>";
  };
  // After a prepared run this is the number of threads the workload kept, which can be lower than
  // the number requested.
  fact("Fils", std::to_string(outcome.threads) + " tranches de " + gibibytes_text(outcome.slice_bytes));
  fact("Mémoire disponible au départ", gibibytes_text(outcome.available_bytes_at_start));
  fact("Réservée", gibibytes_text(record.reserved_bytes));
  fact("Verrouillage en mémoire",
       outcome.locked ? std::string("oui")
                      : "refusé (" + outcome.lock_refusal.value_or("") + ") : le test a tourné sans verrouillage");
  fact("Grandes pages demandées", outcome.huge_pages_advised ? "oui" : "non");
  if (!record.releases.empty()) {
    std::uint64_t given = 0;
    for (const auto& release : record.releases) given += release.bytes;
    fact("Rendue au système", gibibytes_text(given) + " en " + std::to_string(record.releases.size()) +
                                  (record.releases.size() == 1 ? " tranche" : " tranches") +
                                  ", quand la mémoire disponible est devenue trop basse");
  }
  if (record.unavailable) fact("Arrêt", *record.unavailable);
  out += "</dl>";

  out +=
      "<table class=\"phases\"><thead><tr><th>Motif</th><th class=\"number\">Vérifié</th>"
      "<th class=\"number\">Débit</th></tr></thead><tbody>";
  // The record's phases are matched to stress_phases by index, so both must keep the same order.
  for (std::size_t i = 0; i < workload::stress_phases.size(); ++i) {
    const auto& work = record.phases[i];
    const double seconds = static_cast<double>(work.nanoseconds) / 1e9;
    out += "<tr>";
    cell(out, phase_name(workload::stress_phases[i]));
    cell(out, gibibytes_text(work.verified_bytes), true);
    // Decimal gigabytes per second, unlike the binary Gio of the column before: 50e9 bytes in 2.5
    // s show as "20,0 Go/s". A phase with no measured time gets a dash instead of a division by
    // zero.
    cell(out, seconds > 0 ? decimal(static_cast<double>(work.verified_bytes) / seconds / 1e9, 1) + " Go/s" : "—", true);
    out += "</tr>";
  }
  out += "</tbody></table>";

  // The counter decides here, not the length of the list of recorded errors.
  if (record.error_count == 0) {
    out += "<p class=\"status-passed\">Aucun mot faux.</p></section>";
    return out;
  }
  out += "<p class=\"status-other\">" + std::to_string(record.error_count) +
         (record.error_count == 1 ? " mot faux" : " mots faux") +
         (record.error_cap_reached ? " : le test s’est arrêté après plus de 1000 erreurs" : "") + ".</p>";
  write_error_chart(out, outcome);
  out +=
      "<table class=\"errors\"><thead><tr><th class=\"number\">Octet</th><th>Attendu</th><th>Lu</th>"
      "<th class=\"number\">Bits faux</th><th>Relecture</th><th class=\"number\">Fil</th>"
      "<th class=\"number\">Processeur</th><th>Motif</th><th class=\"number\">Passe</th>"
      "<th class=\"number\">Temps</th><th>Adresse physique</th><th>Module</th></tr></thead><tbody>";
  for (std::size_t i = 0; i < record.errors.size() && i < shown_errors; ++i) {
    const auto& error = record.errors[i];
    out += "<tr>";
    cell(out, std::to_string(error.offset), true);
    cell(out, hex_word(error.expected));
    cell(out, hex_word(error.read));
    cell(out, std::to_string(std::popcount(error.differing_bits())), true);
    cell(out, reread_text(error.reread));
    cell(out, std::to_string(error.thread), true);
    // Tests whether the processor is known, not its number, so processor 0 is still shown as 0.
    cell(out, error.logical_processor ? std::to_string(*error.logical_processor) : "—", true);
    cell(out, phase_name(error.phase));
    cell(out, std::to_string(error.pass), true);
    cell(out, decimal(static_cast<double>(error.elapsed_ms) / 1000.0, 1) + " s", true);
    cell(out, error.physical_address ? hex_word(*error.physical_address) : "—");
    // Modules are matched to errors by index; the bound covers an outcome whose list is shorter
    // than its errors.
    cell(out, i < outcome.modules.size() ? outcome.modules[i] : "module inconnu");
    out += "</tr>";
  }
  out += "</tbody></table>";
  // Exactly 100 errors need no note. With 250, the table stops at row 100 and the note gives both
  // numbers.
  if (record.errors.size() > shown_errors) {
    out += "<p>Les " + std::to_string(shown_errors) + " premières erreurs sont montrées ; le document JSON en garde " +
           std::to_string(record.errors.size()) + ".</p>";
  }
  out += "</section>";
  return out;
}

}  // namespace zirtavo::memory_stress
