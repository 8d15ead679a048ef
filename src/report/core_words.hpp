#pragma once
// How the documents name a core: its number from 0 in the order of its first logical processor,
// always with the logical processors as the operating system numbers them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirtavo {

// "processeurs logiques 14 et 15", "processeur logique 3", "processeurs logiques 0, 1 et 2".
std::string processor_words(const std::vector<std::uint32_t>& processors);

// "Cœur 7 (processeurs logiques 14 et 15)"; `capital` false gives "cœur 7 (...)".
std::string core_words(std::size_t core, const std::vector<std::uint32_t>& processors, bool capital = true);

}  // namespace zirtavo
