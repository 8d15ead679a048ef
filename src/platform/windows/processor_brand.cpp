/*
 * Assembles the processor's brand text from three CPUID leaves of 16 bytes each and trims the
 * spaces around it.
 */
#include "platform/windows/processor_brand.hpp"

#include <cpuid.h>

#include <array>
#include <cstring>

namespace zirtavo::platform::windows {

std::string processor_brand() {
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return {};
  std::array<unsigned, 12> words{};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002u + leaf, &words[leaf * 4], &words[leaf * 4 + 1], &words[leaf * 4 + 2], &words[leaf * 4 + 3]);
  }
  // The 48 bytes need not end in a zero, so the extra byte ends the string.
  char text[sizeof words + 1] = {};
  std::memcpy(text, words.data(), sizeof words);
  std::string brand(text);
  const auto first = brand.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = brand.find_last_not_of(' ');
  return brand.substr(first, last - first + 1);
}

}  // namespace zirtavo::platform::windows
