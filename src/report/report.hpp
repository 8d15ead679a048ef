#pragma once
// What a run produces: the versioned report, the CSV telemetry text and the live event lines.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "report/host.hpp"
#include "core/json_text.hpp"
#include "core/records.hpp"

namespace zirtavo {

inline constexpr std::uint8_t report_schema_version = 1;

struct Report {
  std::uint8_t schema_version = report_schema_version;
  std::string tool_version;
  std::uint64_t started_at_unix_s = 0;
  Host host;
  std::vector<ResultRow> results;
};

json::Record to_json(const Report& report);

// Samples are kept every `seconds` / 3600 seconds, rounded up, so a row holds about 3600.
std::chrono::seconds report_stride(std::uint64_t seconds);

// One header line, then one line per kept sample of every row, each ending with a line feed.
std::string csv_text(const std::vector<ResultRow>& rows);

// The compact event line of one sample (keys in ascending byte order, 32-bit floats
// widened), with its final line feed.
std::string event_line(std::size_t test_index, Kind kind, const Sample& sample);

// Writes the event line in one piece, so that lines from different writers never interleave.
// A failure to write is ignored: the events are a live view, not a record.
void write_event(std::ostream& err, std::size_t test_index, Kind kind, const Sample& sample);

}  // namespace zirtavo
