// The facts of a failure as a table: when, where, the expected and read values with the bits
// that differ (each named by its number while they are few), the re-read, and the thread and
// logical processor.

#include <bit>

#include "report/html/html_parts.hpp"

namespace zirtavo {

namespace {

// No default case, so a compiler can warn when an enumerator is added without its words. A value
// outside the enumerators falls through to the empty text after the switch.
std::string_view reread_text(Reread reread) {
  switch (reread) {
    case Reread::still_wrong: return "toujours fausse (bit ou cellule défaillant)";
    case Reread::right_again: return "correcte (erreur passagère)";
    case Reread::different: return "une autre valeur fausse";
  }
  return "";
}

// "bit 51 (0x0008000000000000)", one per differing bit up to four; beyond, the mask with the
// count and the numbers.
std::string differing_bits_text(std::uint64_t differing, unsigned value_bits) {
  // The count picks the form of the result. Both texts are built in one pass, from bit 0 up, so
  // the numbers read in ascending order.
  const int count = std::popcount(differing);
  std::string numbers;
  std::string named;
  for (unsigned bit = 0; bit < 64; ++bit) {
    // The one must be 64 bits wide before the shift: a plain int shifted by 32 or more is
    // undefined.
    const std::uint64_t mask = std::uint64_t{1} << bit;
    if ((differing & mask) == 0) continue;
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(bit);
    named += (named.empty() ? "" : ", ") +
             ("bit" + std::string(html::word_space) + std::to_string(bit) + " (" + html::hex_text(mask, value_bits) + ")");
  }
  // Zero differing bits would give an empty string here; failure_fact_rows leaves the row out in
  // that case.
  if (count <= 4) return named;
  // With 32 value bits, 0x1f has five bits set and gives "0x0000001f (5 bits : 0, 1, 2, 3, 4)".
  return html::hex_text(differing, value_bits) + " (" + html::counted(count, 0, "bit", "bits") + " : " + numbers + ")";
}

}  // namespace

// A fact that is not set gives no row. Rows keep the order of these lines, and a vector of pairs
// lets a term such as "Position" occur more than once if several positions are set.
std::vector<std::pair<std::string, std::string>> failure_fact_rows(const FailureFacts& facts) {
  std::vector<std::pair<std::string, std::string>> rows;
  const auto row = [&](std::string term, std::string value) { rows.emplace_back(std::move(term), std::move(value)); };
  if (facts.elapsed_ms) row("Moment", "après " + html::duration_text(*facts.elapsed_ms) + " de test");
  if (facts.part) row("Partie en erreur", std::string(html::kind_name(*facts.part)));
  if (facts.buffer_offset) row("Position", "octet " + html::whole_number(*facts.buffer_offset) + " du tampon de test");
  if (facts.file_offset) row("Position", "octet " + html::whole_number(*facts.file_offset) + " du fichier de test");
  if (facts.word_index) row("Position", "mot " + html::whole_number(*facts.word_index) + " de la mémoire graphique");
  if (facts.pixel_index) row("Position", "pixel " + html::whole_number(*facts.pixel_index) + " de l’image");
  if (facts.expected) row("Valeur attendue", html::hex_text(*facts.expected, facts.value_bits));
  if (facts.read) row("Valeur lue", html::hex_text(*facts.read, facts.value_bits));
  // Tests both that a difference is known and that it is not zero. The term's number follows the
  // same bit count that differing_bits_text uses.
  if (const auto differing = facts.differing_bits(); differing && *differing != 0) {
    row(std::popcount(*differing) == 1 ? "Bit différent" : "Bits différents",
        differing_bits_text(*differing, facts.value_bits));
  }
  if (facts.mismatching_words) row("Mots faux dans le bloc vérifié", html::whole_number(*facts.mismatching_words));
  if (facts.reread) row("Relecture", std::string(reread_text(*facts.reread)));
  if (facts.worker) row("Fil de calcul", "n°" + std::string(html::thin) + html::whole_number(*facts.worker));
  if (facts.logical_processor) row("Processeur logique", html::whole_number(*facts.logical_processor));
  if (facts.verified_before) row("Vérifications réussies avant l’erreur", html::whole_number(*facts.verified_before));
  if (facts.residual) row("Résidu", html::french_number(*facts.residual, 3));
  if (facts.pivot) row("Colonne du pivot nul", html::whole_number(*facts.pivot));
  return rows;
}

namespace html {

// The index must be unique within the page: it makes the caption's id, which the table's label
// refers to. Index 0 gives "faits-1".
void write_failure_facts(Page& page, const FailureFacts& facts, std::size_t index) {
  const std::string id = "faits-" + std::to_string(index + 1);
  page.raw("<table class=\"facts\" aria-labelledby=\"").raw(id).raw("\">\n<caption id=\"").raw(id);
  page.raw("\">Constat de l’erreur</caption>\n<tbody>\n");
  // Terms and values go through text(), which escapes them; raw() is kept for the fixed markup.
  for (const auto& [term, value] : failure_fact_rows(facts)) {
    page.raw("<tr><th scope=\"row\">").text(term).raw("</th><td>").text(value).raw("</td></tr>\n");
  }
  page.raw("</tbody>\n</table>\n");
}

}  // namespace html

}  // namespace zirtavo
