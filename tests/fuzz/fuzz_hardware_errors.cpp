// The readers of the hardware's own error reports: the first byte chooses the
// kernel log (records split at NUL bytes, as successive reads of /dev/kmsg give
// them) or one event's XML as the Windows event log renders it. Every event
// that comes out has valid UTF-8 text and a line no longer than its reading
// allows; a refusal is one line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_text.hpp"
#include "fuzz_checks.hpp"
#include "hardware/error_records.hpp"

namespace {

void check_event(const zirtavo::hardware::HardwareEvent &event, std::size_t input_size) {
  using zirtavo::fuzz::require;
  require(zirtavo::json::is_valid_utf8(event.line));
  require(zirtavo::json::is_valid_utf8(event.component.memory_module));
  require(zirtavo::json::is_valid_utf8(event.component.disk));
  require(zirtavo::json::is_valid_utf8(event.component.gpu));
  require(event.count >= 1);
  // Details join their event up to a bound, whatever the input repeats.
  require(event.line.size() <= 3 * input_size + 8192);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zirtavo;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] & 1) {
    const auto parsed = hardware::parse_event_xml(input);
    if (!parsed) {
      fuzz::require(json::one_line(parsed.error()).find('\n') == std::string::npos);
      return 0;
    }
    if (const auto event = hardware::classify_windows_event(*parsed)) check_event(*event, size);
    return 0;
  }
  hardware::KernelLogEvents events(0);
  std::string_view rest = input;
  std::uint64_t previous_lost = 0;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const auto piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto record = hardware::parse_kernel_record(piece);
    if (!record) {
      events.overrun();
      continue;
    }
    fuzz::require(json::is_valid_utf8(record->message));
    events.add(*record);
    fuzz::require(events.lost_records() >= previous_lost);
    previous_lost = events.lost_records();
  }
  for (const auto &event : events.take()) check_event(event, size);
  return 0;
}
