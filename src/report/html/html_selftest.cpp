/*
 * Turns a self-test result into French HTML, either as a section to embed or as a full printable
 * page. Both forms go through write_section, so the verdict and the table are the same in each.
 * Markup is appended to one string through Page, where raw carries fixed markup and text carries
 * words and values. The small helpers above write_section turn optional or enumerated values into
 * cell text, with a dash standing for what did not happen. The page also carries an id derived
 * from the result's JSON, computed before the frame is opened because the frame needs it.
 */
#include "report/html/html_selftest.hpp"

#include <string_view>

#include "core/json_text.hpp"
#include "core/version.hpp"
#include "report/html/html_parts.hpp"
#include "report/html/html_report.hpp"

namespace zirtavo {

namespace {

using html::Page;

// No default case, so a compiler that checks enum switches can point out a missing enumerator. A
// value outside the enum falls through to the failure word and is not shown as proven.
std::string_view proof_text(Proof proof) {
  switch (proof) {
    case Proof::passed: return "Prouvé";
    case Proof::failed: return "Échec";
    case Proof::unavailable: return "Indisponible";
  }
  return "Échec";
}

std::string_view proof_class(Proof proof) {
  switch (proof) {
    case Proof::passed: return "status-passed";
    case Proof::failed: return "status-failed";
    case Proof::unavailable: return "status-stopped";
  }
  return "status-failed";
}

// The place of an injected fault, in words: "fil de calcul n° 1", "octet 1 582 736 du tampon".
std::string place_text(std::string_view kind, std::uint64_t location) {
  // The unit comes from the kind the verifier recorded: "word_index" with 42 gives "mot 42". A
  // kind not listed here still yields the bare number, so the position is kept.
  const std::string number = html::whole_number(location);
  if (kind == "worker") return "fil de calcul n°" + std::string(html::thin) + number;
  if (kind == "buffer_offset") return "octet " + number + " du tampon";
  if (kind == "file_offset") return "octet " + number + " du fichier";
  if (kind == "word_index") return "mot " + number;
  if (kind == "pixel_index") return "pixel " + number;
  return number;
}

std::string milliseconds_text(std::uint64_t milliseconds) {
  return html::whole_number(milliseconds) + std::string(html::thin) + "ms";
}

// An absent run gives a dash. Otherwise the text is status, time, then the translated detail if
// there is one, as in "réussi en 120 ms". Statuses other than passed and failed appear under their
// JSON name.
std::string run_text(const std::optional<ProofRun>& run) {
  if (!run) return "—";
  std::string text = run->status == Status::passed   ? "réussi"
                     : run->status == Status::failed ? "erreur"
                                                     : std::string(json_name(run->status));
  text += " en " + milliseconds_text(run->elapsed_ms);
  if (run->detail) text += " : " + french_message(*run->detail);
  return text;
}

// LINPACK can tell that a solution is wrong but not where, so a missing location is normal for it.
bool locates(Verifier verifier) { return verifier != Verifier::linpack; }

// Cancellation is tested first, so an interrupted self-test is described as such and not as a
// detector that failed.
std::string verdict_of(const SelfTestResult& result) {
  if (result.cancelled) return "Vérification des détecteurs interrompue.";
  if (!result.passed()) return "Au moins un détecteur n’a pas fait ses preuves.";
  return "Chaque détecteur disponible a trouvé la faute injectée ; ceux qui localisent l’ont trouvée à l’endroit "
         "corrompu.";
}

// A recorded answer wins. Without one, a verifier that cannot locate gets its own explanation,
// provided it was available; the dash covers the remaining cases.
std::string located_text(const VerifierProof& proof) {
  if (proof.located) return *proof.located ? "oui" : "non";
  if (!locates(proof.verifier) && proof.proof != Proof::unavailable) return "sans objet : détecte sans localiser";
  return "—";
}

// The label repeats the column's heading, so it must stay equal to the heading written in
// write_section. The class goes out through raw, so pass fixed class names here and leave data to
// the text argument.
void cell(Page& page, std::string_view label, const std::string& text, std::string_view css = "") {
  page.raw("<td data-label=\"").text(label).raw("\"");
  if (!css.empty()) page.raw(" class=\"").raw(css).raw("\"");
  page.raw(">").text(text).raw("</td>");
}

void write_section(Page& page, const SelfTestResult& result) {
  // The id is fixed and the section's label points to it, so a page can hold this section once.
  page.raw("<section aria-labelledby=\"selftest\">\n<h2 id=\"selftest\">Vérification des détecteurs</h2>\n");
  page.raw("<p class=\"verdict ").raw(result.passed() ? "passed" : "failed").raw("\">").text(verdict_of(result));
  page.raw("</p>\n<p>");
  page.text("Chaque vérificateur a tourné une fois sans faute, puis une fois avec une faute injectée dans sa charge. "
            "Cela prouve que les contrôles fonctionnent sur cette machine ; cela ne provoque aucune panne du matériel. "
            "Le calcul LINPACK détecte une solution fausse sans pouvoir dire où elle est fausse. Durée totale : " +
            html::duration_text(result.elapsed_ms) + ".");
  // Seven headings, matched in each row by one row heading and six cells. Adding or moving a
  // column means changing both places in the same order.
  page.raw("</p>\n<table class=\"selftest cards\">\n<thead><tr><th scope=\"col\">Vérificateur</th>"
           "<th scope=\"col\">Résultat</th><th scope=\"col\">Sans faute</th><th scope=\"col\">Faute injectée</th>"
           "<th scope=\"col\">Détectée</th><th scope=\"col\">Localisée</th><th scope=\"col\" class=\"number\">Délai</th>"
           "</tr></thead>\n<tbody>\n");
  for (const VerifierProof& proof : result.verifiers) {
    page.raw("<tr><th scope=\"row\">").text(french_name(proof.verifier)).raw("</th>");
    std::string outcome(proof_text(proof.proof));
    if (!proof.reason.empty()) outcome += " : " + proof.reason;
    cell(page, "Résultat", outcome, proof_class(proof.proof));
    cell(page, "Sans faute", run_text(proof.clean));
    std::string fault = "—";
    // An unavailable verifier shows a dash even if a fault is recorded for it, since the fault
    // proves nothing there.
    if (proof.proof != Proof::unavailable) {
      fault = proof.fault;
      if (proof.location) fault += " (" + place_text(proof.location_kind, *proof.location) + ")";
    }
    cell(page, "Faute injectée", fault);
    // "non" requires a run with the fault; without that run the dash avoids claiming a missed
    // detection.
    cell(page, "Détectée", proof.faulty ? (proof.detected ? "oui" : "non") : "—");
    cell(page, "Localisée", located_text(proof));
    cell(page, "Délai", proof.detection_ms ? milliseconds_text(*proof.detection_ms) : "—", "number");
    page.raw("</tr>\n");
  }
  page.raw("</tbody>\n</table>\n</section>\n");
}

}  // namespace

std::string html_selftest_section(const SelfTestResult& result) {
  std::string out;
  Page page(out);
  write_section(page, result);
  return out;
}

std::string selftest_id(const SelfTestResult& result) {
  // The id hashes the exact text, so changing the layout or the JSON fields changes the id of the
  // same result. The layout must stay the one used for printing and saving.
  return report_id(json::dump(to_json(result), json::Layout::indented));
}

std::string html_selftest(const SelfTestResult& result) {
  const std::string id = selftest_id(result);
  const std::string machine = result.machine.value_or("machine sans nom");
  // A result without its start (one made before the start was kept) has no dates.
  const bool dated = result.started_at_unix_ms != 0;
  // Stored times are in milliseconds and local_time is given seconds, hence the division.
  const auto started = dated ? platform::local_time(result.started_at_unix_ms / 1000) : std::nullopt;
  // The sum is made before the division so that the fractions count: a start of 1 500 ms plus 700
  // ms gives second 2, while dividing each first would give 1.
  const auto ended =
      dated ? platform::local_time((result.started_at_unix_ms + result.elapsed_ms) / 1000) : std::nullopt;
  std::string out;
  // Space set aside to save regrowth while the page is built; it is not a limit.
  out.reserve(16384);
  Page page(out);
  html::open_page(page, html::Frame{"Vérification des détecteurs", machine, started, "vérification", id});
  page.raw("<header>\n<h1>Zirtavo Check · vérification des détecteurs</h1>\n<dl>\n");
  page.fact("Machine", result.processor.empty() ? machine : machine + " · " + result.processor);
  page.fact("Début", html::date_text(started));
  page.fact("Fin", html::date_text(ended));
  page.fact("Identifiant", id);
  page.raw("</dl>\n</header>\n");
  write_section(page, result);
  html::close_page(page, "Zirtavo Check " + std::string(program_version) + " · vérification " + id +
                             " (début du SHA-256 du document JSON)");
  return out;
}

}  // namespace zirtavo
