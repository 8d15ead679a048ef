#pragma once
// The full-memory test in the printable report: one French <section> with its coverage, the
// bandwidth of each phase, the wrong words with their facts and a chart of where they were.

#include <string>

#include "memory_stress/stress_run.hpp"

namespace zirtavo::memory_stress {

// A whole <section> element; every outside text escaped.
std::string html_stress_section(const StressOutcome& outcome);

// The French name of a phase ("Inversion montante").
std::string_view phase_name(workload::StressPhase phase);

}  // namespace zirtavo::memory_stress
