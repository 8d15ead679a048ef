// The suite profile reader: a JSON list of tests.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.hpp"
#include "driver/suite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zirtavo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tests = parse_profile(text);
  if (!tests) {
    // The count rule is the one refusal that is not about a place in the text.
    if (tests.error() != "A suite must contain between 1 and 256 tests") fuzz::check_reader_message(tests.error());
    return 0;
  }
  fuzz::require(!tests->empty() && tests->size() <= 256);
  return 0;
}
