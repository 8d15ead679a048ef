/*
 * Turns the dashboard's JSON text into a CycleRequest, or into the message of the first check that
 * fails. Checks go from syntax and the set of keys to the field types, then the ranges and the
 * workload's name.
 */
#include "cores/cycle_request.hpp"

#include "core/json_reader.hpp"
#include "report/report_reader.hpp"

namespace zirtavo::cores {

Result<CycleRequest> parse_cycle_request(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  auto fields = JsonFields::open(*parsed, "CoresRequest", {"seconds", "rounds", "threads", "workload"});
  if (!fields) return fail(fields.error());
  auto seconds = read_u64_field(*fields, "seconds");
  if (!seconds) return fail(seconds.error());
  auto rounds = read_u64_field(*fields, "rounds");
  if (!rounds) return fail(rounds.error());
  auto threads = read_u64_field(*fields, "threads");
  if (!threads) return fail(threads.error());
  auto workload = read_string_field(*fields, "workload");
  if (!workload) return fail(workload.error());
  if (*seconds < 1 || *seconds > most_dashboard_seconds) return fail("seconds must be from 1 to 3600");
  if (*rounds < 1 || *rounds > most_dashboard_rounds) return fail("rounds must be from 1 to 100");
  if (*threads != 1 && *threads != 2) return fail("threads must be 1 or 2");
  // Only the four fields read above are set; the selected cores, the order, the temperature limit
  // and stop_on_error keep their defaults.
  CycleRequest request;
  request.seconds = *seconds;
  request.rounds = *rounds;
  // The check above has limited this to 1 or 2, so the narrowing loses nothing.
  request.threads = static_cast<std::size_t>(*threads);
  if (*workload == "cpu") {
    request.workload = CoreWorkload::cpu;
  } else if (*workload == "linpack") {
    request.workload = CoreWorkload::linpack;
  } else if (*workload == "both") {
    request.workload = CoreWorkload::both;
  } else {
    return fail("workload must be cpu, linpack or both");
  }
  return request;
}

}  // namespace zirtavo::cores
