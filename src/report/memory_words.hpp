#pragma once
// How the documents name the full-memory test's phases and passes, in French.

#include <string>
#include <string_view>

#include "report/run_record.hpp"

namespace zirtavo {

// The French name of a phase given by its JSON name ("inversion_up" gives "Inversion montante");
// an unknown name is given back as it is.
std::string_view memory_phase_words(std::string_view json_name);

// "2 passes terminées, aucun mot faux" or "1 passe terminée, 3 mots faux".
std::string memory_passes_words(const MemoryStressAt& at);

}  // namespace zirtavo
