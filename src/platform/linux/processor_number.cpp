/*
 * Reports the processor running the calling thread, which may have moved by the time the caller
 * looks.
 */
#include "platform/processor_number.hpp"

#include <sched.h>

namespace zirtavo::platform {

std::optional<std::uint32_t> current_logical_processor() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return std::nullopt;
  return static_cast<std::uint32_t>(cpu);
}

}  // namespace zirtavo::platform
