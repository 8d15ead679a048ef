/*
 * Turns results into text and JSON: a report object, CSV lines and single event lines. Hosts, rows
 * and samples bound for JSON go through their own to_json overloads, while the CSV is built by
 * direct appending. An event line is formatted completely before the stream is touched. No state
 * is kept between calls.
 */
#include "report/report.hpp"

#include <charconv>


namespace zirtavo {

namespace {

// Fixed notation with two decimals, rounded to nearest (ties to even) from the float's
// exact value.
void append_two_decimals(std::string& out, float value) {
  // The largest float has 39 digits before the point, so sign, point and two decimals bring the
  // longest number to 43 characters.
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                     std::chars_format::fixed, 2);
  out.append(buffer, written.ptr);
}

}  // namespace

json::Record to_json(const Report& report) {
  json::Record out = json::Record::object();
  out["schema_version"] = report.schema_version;
  out["tool_version"] = report.tool_version;
  out["started_at_unix_s"] = report.started_at_unix_s;
  out["host"] = to_json(report.host);
  json::Record results = json::Record::array();
  for (const auto& row : report.results) results.push_back(to_json(row));
  out["results"] = std::move(results);
  return out;
}

// 3600 seconds give a stride of 1, 3601 give 2, a full day gives 24, and 0 gives 0.
std::chrono::seconds report_stride(std::uint64_t seconds) {
  // A test lasts at most a day; the division is done first so that no length can overflow.
  return std::chrono::seconds(static_cast<std::int64_t>(seconds / 3600 + (seconds % 3600 != 0 ? 1 : 0)));
}

std::string csv_text(const std::vector<ResultRow>& rows) {
  std::string out =
      "test_index,kind,elapsed_ms,cpu_percent,available_memory_bytes,cpu_temperature_c,verified_work,work_unit\n";
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const ResultRow& row = rows[index];
    for (const Sample& sample : row.samples) {
      out += std::to_string(index);
      out += ',';
      out += json_name(row.configuration.kind);
      out += ',';
      out += std::to_string(sample.elapsed_ms);
      out += ',';
      append_two_decimals(out, sample.cpu_percent);
      out += ',';
      out += std::to_string(sample.available_memory_bytes);
      out += ',';
      // Without a temperature the cell stays empty, but both commas are written, so the line keeps
      // its eight columns.
      if (sample.cpu_temperature_c) append_two_decimals(out, *sample.cpu_temperature_c);
      out += ',';
      out += std::to_string(sample.verified_work);
      out += ',';
      out += row.work_unit;
      out += '\n';
    }
  }
  return out;
}

std::string event_line(std::size_t test_index, Kind kind, const Sample& sample) {
  json::Map line = json::Map::object();
  line["event"] = "sample";
  line["test_index"] = static_cast<std::uint64_t>(test_index);
  line["kind"] = std::string(json_name(kind));
  line["sample"] = json::sorted(to_json(sample, json::Width32::widened));
  return json::dump(line, json::Layout::compact) + "\n";
}

void write_event(std::ostream& err, std::size_t test_index, Kind kind, const Sample& sample) {
  const std::string line = event_line(test_index, kind, sample);
  err.write(line.data(), static_cast<std::streamsize>(line.size()));
  err.flush();
  // A failed stream would ignore later writes; clearing it lets the next event be tried.
  err.clear();
}

}  // namespace zirtavo
