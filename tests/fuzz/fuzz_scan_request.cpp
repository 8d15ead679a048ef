// The dashboard's folder scan request: {"directory": "..."}.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.hpp"
#include "storage/listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zirtavo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = storage::parse_scan_request(text);
  if (!request) {
    fuzz::check_reader_message(request.error());
    return 0;
  }
  // The reader only accepts valid UTF-8 strings.
  fuzz::require(json::is_valid_utf8(request->directory));
  return 0;
}
