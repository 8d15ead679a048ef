/*
 * Turns the outcome of a memory test into a JSON document, along with French sentences that sum up
 * how much memory was covered. The document has a general header, one result row to which the
 * configuration is attached, and a memory_stress object with totals, phases, errors and releases.
 * Absent optional values are written as null, so their keys stay present. The coverage sentences
 * are derived from the same byte counts that the document stores as numbers, and nothing here
 * keeps state between calls.
 */
#include "memory_stress/stress_document.hpp"

#include <bit>
#include <cmath>
#include <cstdio>

#include "core/version.hpp"

namespace zirtavo::memory_stress {

namespace {

constexpr double bytes_per_gib = 1024.0 * 1024.0 * 1024.0;

// Text keeps all 64 bits, where a JSON reader that holds numbers as doubles would round values
// above 2^53. The buffer is exact: 2 characters of prefix, 16 zero-padded digits and the
// terminator make 19.
std::string hex_word(std::uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string_view reread_name(Reread reread) {
  switch (reread) {
    case Reread::still_wrong: return "still_wrong";
    case Reread::right_again: return "right_again";
    case Reread::different: return "different";
  }
  // Reached only by a value outside the three enumerators; the switch has no default, so compilers
  // can warn when a new one is not handled.
  return "different";
}

json::Record optional_number(const std::optional<std::uint64_t>& value) {
  return value ? json::Record(*value) : json::Record(nullptr);
}

json::Record configuration_json(const Request& request, std::size_t threads) {
  json::Record configuration = json::Record::object();
  configuration["kind"] = "memory_stress";
  // A pass count takes precedence: seconds is then null even if the request also holds a duration.
  // With neither given, default_seconds is reported.
  configuration["seconds"] =
      request.passes ? json::Record(nullptr) : json::Record(request.seconds.value_or(default_seconds));
  configuration["passes"] = optional_number(request.passes);
  configuration["percent"] = request.percent;
  configuration["threads"] = threads;
  configuration["max_temp_c"] =
      request.max_temp_c ? json::number(*request.max_temp_c, json::Width32::exact) : json::Record(nullptr);
  return configuration;
}

json::Record error_json(const workload::StressError& error, const std::string& module) {
  json::Record record = json::Record::object();
  record["offset"] = error.offset;
  record["expected"] = hex_word(error.expected);
  record["read"] = hex_word(error.read);
  record["differing_bits"] = hex_word(error.differing_bits());
  // Counts the set bits of the difference mask: a mask of 0x5 gives 2.
  record["differing_bit_count"] = std::popcount(error.differing_bits());
  record["reread"] = reread_name(error.reread);
  record["reread_value"] = hex_word(error.reread_value);
  record["thread"] = error.thread;
  record["logical_processor"] =
      error.logical_processor ? json::Record(*error.logical_processor) : json::Record(nullptr);
  record["phase"] = workload::json_name(error.phase);
  record["pass"] = error.pass;
  record["elapsed_ms"] = error.elapsed_ms;
  record["physical_address"] = optional_number(error.physical_address);
  record["module"] = module;
  return record;
}

}  // namespace

// Divides by 2^30 and keeps one decimal: 1610612736 bytes give "1,5 Gio". Even the largest 64-bit
// count needs only 13 characters, well within the buffer.
std::string gibibytes_text(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / bytes_per_gib);
  std::string shown = text;
  for (char& c : shown) {
    if (c == '.') c = ',';
  }
  return shown + " Gio";
}

std::string coverage_text(std::uint64_t covered_bytes, std::uint64_t installed_bytes, std::uint64_t passes) {
  // An installed size of zero gives 0 % instead of a division by zero. Otherwise the share is
  // rounded to the nearest whole number: 15 of 16 GiB is 93.75, shown as 94 %. It can therefore
  // read 100 % while a little memory remains uncovered.
  const long share =
      installed_bytes == 0
          ? 0
          : std::lround(100.0 * static_cast<double>(covered_bytes) / static_cast<double>(installed_bytes));
  // Only exactly one pass takes the singular, so zero is written "0 passes".
  return gibibytes_text(covered_bytes) + " vérifiés sur " + gibibytes_text(installed_bytes) + " installés (" +
         std::to_string(share) + " %), " + std::to_string(passes) + (passes == 1 ? " passe, " : " passes, ") +
         std::to_string(workload::stress_phases.size()) + " motifs";
}

std::string not_covered_text(std::uint64_t covered_bytes, std::uint64_t installed_bytes) {
  // The subtraction is unsigned, so a covered size above the installed one would wrap to a huge
  // number; it is reported as zero left instead.
  const std::uint64_t left = installed_bytes > covered_bytes ? installed_bytes - covered_bytes : 0;
  return "Non vérifiés : " + gibibytes_text(left) +
         ", la mémoire que le système et les autres programmes occupaient "
         "pendant le test";
}

json::Record to_json(const StressOutcome& outcome, const Host& host, std::uint64_t started_at_unix_s) {
  const workload::MemoryStressRecord& record = outcome.record;
  json::Record document = json::Record::object();
  document["document"] = "memory_stress";
  document["schema_version"] = document_schema_version;
  document["tool_version"] = program_version;
  document["started_at_unix_s"] = started_at_unix_s;
  document["host"] = to_json(host);
  json::Record row = to_json(outcome.test.row);
  row["configuration"] = configuration_json(outcome.request, outcome.threads);
  document["results"] = json::Record::array({row});

  json::Record memory = json::Record::object();
  memory["installed_bytes"] = outcome.installed_bytes;
  memory["available_bytes_at_start"] = outcome.available_bytes_at_start;
  memory["planned_bytes"] = outcome.planned_bytes;
  memory["reserved_bytes"] = record.reserved_bytes;
  memory["covered_bytes"] = record.covered_bytes;
  memory["held_bytes_at_end"] = record.held_bytes_at_end;
  memory["threads"] = outcome.threads;
  memory["slice_bytes"] = outcome.slice_bytes;
  memory["locked"] = outcome.locked;
  memory["lock_refusal"] = outcome.lock_refusal ? json::Record(*outcome.lock_refusal) : json::Record(nullptr);
  memory["huge_pages_advised"] = outcome.huge_pages_advised;
  memory["passes"] = record.passes;
  memory["patterns"] = workload::stress_phases.size();
  memory["coverage"] = coverage_text(record.covered_bytes, outcome.installed_bytes, record.passes);
  memory["not_covered"] = not_covered_text(record.covered_bytes, outcome.installed_bytes);
  json::Record phases = json::Record::array();
  for (std::size_t i = 0; i < workload::stress_phases.size(); ++i) {
    // Phase work is matched to its pattern by position, so record.phases must keep the order of
    // stress_phases and have an entry for each.
    const workload::StressPhaseWork& work = record.phases[i];
    const double seconds = static_cast<double>(work.nanoseconds) / 1e9;
    json::Record phase = json::Record::object();
    phase["phase"] = workload::json_name(workload::stress_phases[i]);
    phase["verified_bytes"] = work.verified_bytes;
    phase["seconds"] = json::number(seconds);
    // A phase with no measured time gets a rate of 0, as dividing would yield infinity or NaN. For
    // example, 10e9 bytes in 2e9 nanoseconds give 5e9 bytes per second.
    phase["bytes_per_second"] = json::number(seconds > 0 ? static_cast<double>(work.verified_bytes) / seconds : 0.0);
    phases.push_back(phase);
  }
  memory["phases"] = phases;
  memory["error_count"] = record.error_count;
  memory["error_cap_reached"] = record.error_cap_reached;
  json::Record errors = json::Record::array();
  for (std::size_t i = 0; i < record.errors.size(); ++i) {
    // Module names pair with errors by index; when the list of names is shorter, the remaining
    // errors get the fallback text rather than a read past its end.
    errors.push_back(error_json(record.errors[i], i < outcome.modules.size() ? outcome.modules[i] : "module inconnu"));
  }
  memory["errors"] = errors;
  json::Record releases = json::Record::array();
  for (const auto& release : record.releases) {
    json::Record item = json::Record::object();
    item["elapsed_ms"] = release.elapsed_ms;
    item["slice"] = release.slice;
    item["bytes"] = release.bytes;
    item["available_bytes"] = release.available_bytes;
    releases.push_back(item);
  }
  memory["releases"] = releases;
  memory["unavailable"] = record.unavailable ? json::Record(*record.unavailable) : json::Record(nullptr);
  document["memory_stress"] = memory;
  return document;
}

}  // namespace zirtavo::memory_stress
