/*
 * Converts Unix seconds to local calendar fields, yielding nothing when time_t or the calendar
 * conversion cannot hold them.
 */
#include "platform/local_time.hpp"

#include <ctime>
#include <limits>

namespace zirtavo::platform {

std::optional<LocalTime> local_time(std::uint64_t unix_seconds) {
  if (unix_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return std::nullopt;
  const auto instant = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (localtime_r(&instant, &parts) == nullptr) return std::nullopt;
  // tm counts years from 1900 and months from 0; an offset of 7200 seconds east of UTC becomes 120
  // minutes.
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                   static_cast<int>(parts.tm_gmtoff / 60)};
}

}  // namespace zirtavo::platform
