// The facts of a failure as a table: when, where, the expected and read values with the bits
// that differ, the re-read, and the thread and logical processor.

#include <bit>

#include "report/html/html_parts.hpp"

namespace zirtavo::html {

namespace {

std::string_view reread_text(Reread reread) {
  switch (reread) {
    case Reread::still_wrong: return "toujours fausse (bit ou cellule défaillant)";
    case Reread::right_again: return "correcte (erreur passagère)";
    case Reread::different: return "une autre valeur fausse";
  }
  return "";
}

}  // namespace

void write_failure_facts(Page& page, const FailureFacts& facts, std::size_t index) {
  const std::string id = "faits-" + std::to_string(index + 1);
  page.raw("<table class=\"facts\" aria-labelledby=\"").raw(id).raw("\">\n<caption id=\"").raw(id);
  page.raw("\">Constat de l’erreur</caption>\n<tbody>\n");
  const auto row = [&](std::string_view term, const std::string& value) {
    page.raw("<tr><th scope=\"row\">").text(term).raw("</th><td>").text(value).raw("</td></tr>\n");
  };
  if (facts.elapsed_ms) row("Moment", "après " + html::duration_text(*facts.elapsed_ms) + " de test");
  if (facts.part) row("Partie en erreur", std::string(html::kind_name(*facts.part)));
  if (facts.buffer_offset) row("Position", "octet " + html::whole_number(*facts.buffer_offset) + " du tampon de test");
  if (facts.file_offset) row("Position", "octet " + html::whole_number(*facts.file_offset) + " du fichier de test");
  if (facts.word_index) row("Position", "mot " + html::whole_number(*facts.word_index) + " de la mémoire graphique");
  if (facts.pixel_index) row("Position", "pixel " + html::whole_number(*facts.pixel_index) + " de l’image");
  if (facts.expected) row("Valeur attendue", html::hex_text(*facts.expected, facts.value_bits));
  if (facts.read) row("Valeur lue", html::hex_text(*facts.read, facts.value_bits));
  if (facts.expected && facts.read) {
    const std::uint64_t differing = *facts.expected ^ *facts.read;
    const auto bits = static_cast<double>(std::popcount(differing));
    row("Bits différents", html::hex_text(differing, facts.value_bits) + " (" +
                               html::counted(bits, 0, "bit", "bits") + ")");
  }
  if (facts.mismatching_words) {
    row("Mots faux dans le bloc vérifié", html::whole_number(*facts.mismatching_words));
  }
  if (facts.reread) row("Relecture", std::string(reread_text(*facts.reread)));
  if (facts.worker) row("Fil de calcul", "n°" + std::string(html::thin) + html::whole_number(*facts.worker));
  if (facts.logical_processor) row("Processeur logique", html::whole_number(*facts.logical_processor));
  if (facts.verified_before) row("Vérifications réussies avant l’erreur", html::whole_number(*facts.verified_before));
  if (facts.residual) row("Résidu", html::french_number(*facts.residual, 3));
  if (facts.pivot) row("Colonne du pivot nul", html::whole_number(*facts.pivot));
  page.raw("</tbody>\n</table>\n");
}

}  // namespace zirtavo::html
