/*
 * Turns memory phase names and pass and error counts into French text, with a fixed lookup table
 * and singular or plural wording chosen by count.
 */
#include "report/memory_words.hpp"

#include <array>
#include <utility>

namespace zirtavo {

std::string_view memory_phase_words(std::string_view json_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> names{{
      {"address", "Adresse"},
      {"address_complement", "Adresse complémentée"},
      {"walking_ones", "Un baladeur"},
      {"walking_zeros", "Zéro baladeur"},
      {"random", "Suite pseudo-aléatoire"},
      {"inversion_up", "Inversion montante"},
      {"inversion_down", "Inversion descendante"},
      {"block_copy", "Copie de blocs"},
  }};
  for (const auto& [name, words] : names) {
    if (name == json_name) return words;
  }
  // A known name yields a literal that lives as long as the program; here the view still points at
  // the caller's characters, which must outlive it.
  return json_name;
}

std::string memory_passes_words(const MemoryStressAt& at) {
  // Zero passes and 1 error give "Aucune passe terminée, 1 mot faux".
  std::string words = at.passes_done == 0 ? std::string("Aucune passe terminée")
                                          : std::to_string(at.passes_done) +
                                                (at.passes_done == 1 ? " passe terminée" : " passes terminées");
  if (at.error_count == 0) return words + ", aucun mot faux";
  return words + ", " + std::to_string(at.error_count) + (at.error_count == 1 ? " mot faux" : " mots faux");
}

}  // namespace zirtavo
