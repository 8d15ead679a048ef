#include "report/html/html_selftest.hpp"

#include <string_view>

#include "core/version.hpp"
#include "report/html/html_report.hpp"

namespace zirtavo {

namespace {

// The report page's look, reduced to what this page uses.
constexpr std::string_view style_sheet = R"(
:root { color-scheme: light; --ink: #1d2530; --muted: #4a5563; --line: #c9d1db; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 60rem; padding: 1.5rem; font: 15px/1.45 system-ui, "Segoe UI", Roboto, sans-serif; color: var(--ink); background: #f4f6f9; }
header, section, footer { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 1rem 1.25rem; margin-bottom: 1rem; }
h1 { font-size: 1.5rem; margin: 0 0 .5rem; }
h2 { font-size: 1.2rem; margin: 0 0 .75rem; }
.verdict { font-size: 1.2rem; font-weight: 700; margin: 0 0 .5rem; padding-left: .75rem; border-left: 6px solid var(--muted); }
.verdict.passed { border-color: #1e7b3a; }
.verdict.attention { border-color: #b3261e; }
.status-passed { color: #1e7b3a; font-weight: 600; }
.status-other { color: #b3261e; font-weight: 600; }
.status-stopped { color: #6b5500; font-weight: 600; }
table { border-collapse: collapse; width: 100%; }
th, td { border-bottom: 1px solid var(--line); padding: .3rem .5rem; text-align: left; vertical-align: top; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; }
footer { color: var(--muted); font-size: .85rem; }
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { background: #fff; max-width: none; padding: 0; font-size: 10.5pt; }
  header, section, footer { border: 0; border-radius: 0; padding: 0; margin-bottom: 8mm; }
  tr { break-inside: avoid; }
}
)";

std::string yes_no(bool value) { return value ? "oui" : "non"; }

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
    case Proof::failed: return "status-other";
    case Proof::unavailable: return "status-stopped";
  }
  return "status-other";
}

std::string_view location_text(std::string_view kind) {
  if (kind == "worker") return "fil";
  if (kind == "buffer_offset") return "octet du tampon";
  if (kind == "file_offset") return "octet du fichier";
  if (kind == "word_index") return "mot";
  if (kind == "pixel_index") return "pixel";
  return "";
}

std::string run_text(const std::optional<ProofRun>& run) {
  if (!run) return "—";
  std::string text = run->status == Status::passed ? "réussi" : run->status == Status::failed ? "échec" : std::string(json_name(run->status));
  text += " en " + std::to_string(run->elapsed_ms) + " ms";
  if (run->detail) text += " : " + *run->detail;
  return text;
}

std::string verdict_of(const SelfTestResult& result) {
  if (result.cancelled) return "Vérification des détecteurs interrompue.";
  if (result.passed()) return "Chaque détecteur disponible a trouvé la faute injectée, à l’endroit corrompu.";
  return "Au moins un détecteur n’a pas fait ses preuves.";
}

}  // namespace

std::string html_selftest_section(const SelfTestResult& result) {
  std::string page;
  page += "<section aria-labelledby=\"selftest\">\n<h2 id=\"selftest\">Vérification des détecteurs</h2>\n";
  page += "<p class=\"verdict ";
  page += result.passed() ? "passed" : "attention";
  page += "\">" + escape_html(verdict_of(result)) + "</p>\n";
  page += "<p>Chaque vérificateur a tourné une fois sans faute, puis une fois avec une faute injectée dans sa "
          "charge. Cela prouve que les contrôles fonctionnent sur cette machine ; cela ne provoque aucune "
          "panne du matériel. Durée totale : " +
          std::to_string(result.elapsed_ms) + " ms.</p>\n";
  page += "<table>\n<thead><tr><th scope=\"col\">Vérificateur</th><th scope=\"col\">Résultat</th>"
          "<th scope=\"col\">Sans faute</th><th scope=\"col\">Faute injectée</th><th scope=\"col\">Détectée</th>"
          "<th scope=\"col\">Localisée</th><th scope=\"col\" class=\"number\">Délai (ms)</th></tr></thead>\n<tbody>\n";
  for (const VerifierProof& proof : result.verifiers) {
    page += "<tr><th scope=\"row\">" + escape_html(french_name(proof.verifier)) + "</th>";
    page += "<td class=\"" + std::string(proof_class(proof.proof)) + "\">" + escape_html(proof_text(proof.proof));
    if (!proof.reason.empty()) page += "<br>" + escape_html(proof.reason);
    page += "</td><td>" + escape_html(run_text(proof.clean)) + "</td><td>";
    if (proof.proof == Proof::unavailable) {
      page += "—";
    } else {
      page += escape_html(proof.fault);
      if (proof.location) {
        page += " (" + escape_html(location_text(proof.location_kind)) + " " + std::to_string(*proof.location) + ")";
      }
    }
    page += "</td><td>" + (proof.faulty ? yes_no(proof.detected) : std::string("—")) + "</td><td>";
    page += proof.located ? yes_no(*proof.located) : std::string("—");
    page += "</td><td class=\"number\">";
    page += proof.detection_ms ? std::to_string(*proof.detection_ms) : std::string("—");
    page += "</td></tr>\n";
  }
  page += "</tbody>\n</table>\n</section>\n";
  return page;
}

std::string html_selftest(const SelfTestResult& result) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>Vérification des détecteurs · Zirtavo Check</title>\n<style>";
  page += style_sheet;
  page += "</style>\n</head>\n<body>\n<header>\n<h1>Zirtavo Check · vérification des détecteurs</h1>\n</header>\n<main>\n";
  page += html_selftest_section(result);
  page += "</main>\n<footer>Zirtavo Check ";
  page += program_version;
  page += "</footer>\n</body>\n</html>\n";
  return page;
}

}  // namespace zirtavo
