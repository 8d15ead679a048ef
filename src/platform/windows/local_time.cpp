#include "platform/local_time.hpp"

#include <ctime>
#include <limits>

namespace zirtavo::platform {

std::optional<LocalTime> local_time(std::uint64_t unix_seconds) {
  if (unix_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return std::nullopt;
  const auto instant = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (localtime_s(&parts, &instant) != 0) return std::nullopt;
  // The local calendar time read back as if it were UTC differs from the instant by the offset.
  std::tm copy = parts;
  const std::time_t as_utc = _mkgmtime(&copy);
  const int offset_minutes = as_utc == -1 ? 0 : static_cast<int>((as_utc - instant) / 60);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                   offset_minutes};
}

}  // namespace zirtavo::platform
