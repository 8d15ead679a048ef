#pragma once
// The full-memory test's own JSON document (schemas/memory-stress.schema.json)
// and the French sentence that states its coverage.

#include <cstdint>
#include <string>

#include "core/json_text.hpp"
#include "memory_stress/stress_run.hpp"
#include "report/host.hpp"

namespace zirtavo::memory_stress {

inline constexpr std::uint8_t document_schema_version = 1;

// "21,2 Gio vérifiés sur 23,5 Gio installés (90 %), 12 passes, 8 motifs".
std::string coverage_text(std::uint64_t covered_bytes, std::uint64_t installed_bytes, std::uint64_t passes);

// What the test did not cover, in French: the memory the system and the other
// programs held.
std::string not_covered_text(std::uint64_t covered_bytes, std::uint64_t installed_bytes);

// A size in Gio with one decimal and a decimal comma ("21,2 Gio").
std::string gibibytes_text(std::uint64_t bytes);

json::Record to_json(const StressOutcome& outcome, const Host& host, std::uint64_t started_at_unix_s);

}  // namespace zirtavo::memory_stress
