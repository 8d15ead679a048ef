#include "memory_stress/stress_request.hpp"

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
  request.percent = static_cast<std::uint32_t>(*percent);
  return request;
}

}  // namespace zirtavo::memory_stress
