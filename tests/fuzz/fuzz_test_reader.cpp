// The Test reader: a test in JSON, as suite files and the dashboard's run request hold it.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/records.hpp"
#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zirtavo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto test = parse_test(text);
  if (!test) {
    fuzz::check_reader_message(test.error());
    return 0;
  }
  // A test that was read writes back to a text that reads as the same test.
  (void)test->validate(4);
  const auto again = parse_test(json::dump(to_json(*test, json::Width32::exact), json::Layout::compact));
  fuzz::require(again.has_value());
  fuzz::require(again->kind == test->kind && again->seconds == test->seconds && again->threads == test->threads &&
                again->mib == test->mib && again->directory == test->directory);
  // A finite temperature limit comes back bit for bit (a rounded float would not). A limit too
  // large for a float reads as infinite, which JSON cannot hold: it is written as null, and
  // comes back as no limit or as the same infinity, never as a finite value.
  if (test->max_temp_c && std::isfinite(*test->max_temp_c)) {
    fuzz::require(again->max_temp_c.has_value());
    fuzz::require(std::bit_cast<std::uint32_t>(*again->max_temp_c) == std::bit_cast<std::uint32_t>(*test->max_temp_c));
  } else if (test->max_temp_c) {
    fuzz::require(!again->max_temp_c || std::bit_cast<std::uint32_t>(*again->max_temp_c) ==
                                             std::bit_cast<std::uint32_t>(*test->max_temp_c));
  } else {
    fuzz::require(!again->max_temp_c);
  }
  return 0;
}
