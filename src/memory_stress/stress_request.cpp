/*
 * Reads, checks and converts requests for the memory test. parse_dashboard_request builds one from
 * JSON text, validate checks one already filled in, and driver_test turns it into the test the
 * driver runs. The first rule broken ends the two checking functions with its message.
 */
#include "memory_stress/stress_request.hpp"

#include <cmath>

#include "core/json_reader.hpp"
#include "report/report_reader.hpp"

namespace zirtavo::memory_stress {

Result<Request> parse_dashboard_request(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  auto fields = JsonFields::open(*parsed, "MemoryStressRequest", {"seconds", "percent"});
  if (!fields) return fail(fields.error());
  auto seconds = read_u64_field(*fields, "seconds");
  if (!seconds) return fail(seconds.error());
  auto percent = read_u64_field(*fields, "percent");
  if (!percent) return fail(percent.error());
  if (*seconds < 1 || *seconds > longest_seconds) return fail("seconds must be from 1 to 86400");
  if (*percent < lowest_percent || *percent > highest_percent) return fail("percent must be from 10 to 95");
  Request request;
  request.seconds = *seconds;
  // The range check comes before this narrowing: 4294967306 is refused there, where a cast alone
  // would turn it into 10.
  request.percent = static_cast<std::uint32_t>(*percent);
  return request;
}

Result<void> validate(const Request& request, std::size_t available_threads) {
  // Giving neither is accepted; driver_test then supplies the default duration.
  if (request.seconds && request.passes) return fail("Give either a duration or a number of passes, not both");
  if (request.seconds && (*request.seconds < 1 || *request.seconds > longest_seconds)) {
    return fail("Test duration must be between 1 and 86400 seconds");
  }
  if (request.passes && (*request.passes < 1 || *request.passes > most_passes)) {
    return fail("The number of passes must be between 1 and " + std::to_string(most_passes));
  }
  if (request.percent < lowest_percent || request.percent > highest_percent) {
    return fail("The memory share must be between " + std::to_string(lowest_percent) + " and " +
                std::to_string(highest_percent) + " %");
  }
  if (request.threads && (*request.threads < 1 || *request.threads > available_threads)) {
    return fail("CPU threads must be between 1 and " + std::to_string(available_threads));
  }
  // NaN needs the finite check, because both range comparisons are false for it and would let it
  // through.
  if (request.max_temp_c &&
      (!std::isfinite(*request.max_temp_c) || *request.max_temp_c < 20.0f || *request.max_temp_c > 110.0f)) {
    return fail("The CPU temperature limit must be between 20 and 110 \u00B0C");
  }
  return {};
}

Test driver_test(const Request& request) {
  Test test;
  test.kind = Kind::memory;
  // A run by passes gets 86400 s as its upper bound, whatever the number of passes; a request with
  // neither gets 900 s.
  test.seconds = request.passes ? longest_seconds : request.seconds.value_or(default_seconds);
  test.max_temp_c = request.max_temp_c;
  return test;
}

}  // namespace zirtavo::memory_stress
