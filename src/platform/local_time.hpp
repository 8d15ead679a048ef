#pragma once
// The calendar date and wall-clock time of an instant in the machine's own time zone.

#include <cstdint>
#include <optional>

namespace zirtavo::platform {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The time zone's offset from UTC at that instant, daylight saving included.
  int utc_offset_minutes = 0;

  bool operator==(const LocalTime&) const = default;
};

// Nothing when the system cannot convert the instant (out of its range).
std::optional<LocalTime> local_time(std::uint64_t unix_seconds);

}  // namespace zirtavo::platform
