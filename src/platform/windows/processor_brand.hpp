#pragma once
// The processor's brand text from CPUID, as the processor itself reports it.

#include <string>

namespace zirtavo::platform::windows {

// The brand string of leaves 0x80000002-4 without padding; empty where CPUID has none.
std::string processor_brand();

}  // namespace zirtavo::platform::windows
