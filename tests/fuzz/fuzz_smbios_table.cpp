// The SMBIOS parser: an entry point and its table from any bytes. The first byte chooses how
// much of the input is the entry point; the rest is the table.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_checks.hpp"
#include "hardware/hardware.hpp"
#include "hardware/memory_map.hpp"

namespace {

// Every text taken from the table is valid UTF-8 without control characters or outer spaces.
void check_text(const std::optional<std::string>& text) {
  using namespace zirtavo;
  if (!text) return;
  fuzz::require(!text->empty());
  fuzz::require(json::is_valid_utf8(*text));
  fuzz::require(std::none_of(text->begin(), text->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
  fuzz::require(text->front() != ' ' && text->back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zirtavo;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(data[0], input.size());
  const auto entry = input.first(split);
  const auto table = input.subspan(split);

  if (const auto parsed = hardware::parse_smbios(entry, table)) {
    // Every structure takes at least its 4-byte header and its 2 closing bytes.
    fuzz::require(parsed->structures <= table.size() / 4 + 1);
    fuzz::require(parsed->complete || !parsed->problems.empty());
    if (parsed->system) check_text(parsed->system->manufacturer);
    for (const auto& module : parsed->memory_devices) {
      check_text(module.locator);
      check_text(module.part_number);
    }
  }

  // The module map of the same table: every range in order and named by valid texts.
  const auto ranges = hardware::module_ranges(table);
  fuzz::require(ranges.size() <= table.size() / 4);
  for (const auto& range : ranges) {
    fuzz::require(range.first <= range.last);
    check_text(range.locator);
    check_text(range.bank);
    if (const auto module = hardware::module_at(ranges, range.first)) fuzz::require(json::is_valid_utf8(*module));
  }

  // The same bytes as a table handed over alone (as Windows does), through the whole record
  // and its JSON text.
  platform::FirmwareReading reading;
  reading.tables = platform::FirmwareTables{{}, 3, 0, 0, std::string(input.begin(), input.end())};
  const auto record = hardware::assemble(reading, {}, std::nullopt, "-", false);
  const auto text = json::dump(hardware::to_json(record), json::Layout::compact);
  fuzz::require(json::is_valid_utf8(text));
  return 0;
}
