#include "platform/processor_number.hpp"

#include <windows.h>

namespace zirtavo::platform {

std::optional<std::uint32_t> current_logical_processor() {
  // Processor groups hold at most 64 logical processors each; the machine-wide number counts
  // the groups before this one as full.
  PROCESSOR_NUMBER number{};
  GetCurrentProcessorNumberEx(&number);
  return static_cast<std::uint32_t>(number.Group) * 64u + number.Number;
}

}  // namespace zirtavo::platform
