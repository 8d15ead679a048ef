/*
 * Words a core and its logical processors in French, the core's phrase wrapping the processors'
 * list in parentheses.
 */
#include "report/core_words.hpp"

namespace zirtavo {

std::string processor_words(const std::vector<std::uint32_t>& processors) {
  if (processors.size() == 1) return "processeur logique " + std::to_string(processors.front());
  std::string words = "processeurs logiques ";
  for (std::size_t index = 0; index < processors.size(); ++index) {
    // Only the last number is joined by " et ": for three, index 1 gets ", " and index 2 gets " et
    // ".
    if (index > 0) words += index + 1 == processors.size() ? " et " : ", ";
    words += std::to_string(processors[index]);
  }
  return words;
}

std::string core_words(std::size_t core, const std::vector<std::uint32_t>& processors, bool capital) {
  return std::string(capital ? "Cœur " : "cœur ") + std::to_string(core) + " (" + processor_words(processors) + ")";
}

}  // namespace zirtavo
